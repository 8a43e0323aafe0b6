// The records shared by track access, decoding and the writers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/large_memory.hpp"
#include "platform/utc_time.hpp"

namespace tw {

// One sample of the GPMF track: its bytes as stored, and its duration in track time units.
// The samples of a track share one block of bytes (an hour of samples is then one allocation,
// not thousands); `Storage` keeps what `Data` views alive.
struct Mp4Sample {
  std::span<const uint8_t> Data;
  uint32_t Duration = 0;
  std::shared_ptr<const void> Storage;

  // A sample that holds its own bytes.
  static Mp4Sample holding(std::vector<uint8_t> bytes, uint32_t duration) {
    auto owned = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return Mp4Sample{std::span<const uint8_t>(*owned), duration, owned};
  }
};

// One GPMF key-length-value unit as read. `Value` views the payload bytes it was read from,
// which must outlive the unit (a payload's tree lives only while that payload is decoded;
// viewing instead of copying keeps deeply nested containers linear in size).
struct GPMFUnit {
  std::array<char, 4> Key{};
  uint8_t Type = 0;
  uint16_t ElementSize = 0;
  uint16_t ElementCount = 0;
  std::span<const uint8_t> Value;
  std::vector<GPMFUnit> Children;

  std::string KeyString() const { return std::string(Key.data(), Key.size()); }

  GPMFUnit() = default;
  GPMFUnit(GPMFUnit&&) noexcept = default;
  GPMFUnit& operator=(GPMFUnit&&) noexcept = default;
  GPMFUnit(const GPMFUnit&) = delete;
  GPMFUnit& operator=(const GPMFUnit&) = delete;
  // Tears the tree down without recursion, so any nesting depth is safe.
  ~GPMFUnit();
};

// Dismantles nested children level by level so the destructor never recurses deeply.
inline GPMFUnit::~GPMFUnit() {
  if (Children.empty()) return;
  std::vector<GPMFUnit> pending = std::move(Children);
  while (!pending.empty()) {
    GPMFUnit last = std::move(pending.back());
    pending.pop_back();
    for (GPMFUnit& c : last.Children) pending.push_back(std::move(c));
    last.Children.clear();
  }
}

// One scale of a stream: a signed integer that remembers whether it was read as 16 or 32 bits.
struct ScaleValue {
  int32_t Value = 0;
  bool Is32Bit = false;
  friend bool operator==(const ScaleValue&, const ScaleValue&) = default;
};

// One "STRM" of a payload. `Samples` points into the payload's unit tree.
struct Stream {
  std::string Name;
  std::vector<std::string> Units;
  std::vector<ScaleValue> Scales;
  const GPMFUnit* Samples = nullptr;
  uint32_t TotalSamples = 0;
  std::optional<UtcTime> BaseTime;
  uint32_t Fix = 0;
  uint16_t Precision = 0;
  // The "TYPE" text: the value layout of a sample unit of type '?', one letter per value.
  std::string ComplexType;
};

struct ACCLSample {
  double CTS = 0;
  UtcTime Time;
  double X = 0, Y = 0, Z = 0;
};
struct GYROSample {
  double CTS = 0;
  UtcTime Time;
  double X = 0, Y = 0, Z = 0;
};
struct GRAVSample {
  double CTS = 0;
  UtcTime Time;
  double X = 0, Y = 0, Z = 0;
};

struct GPS5Sample {
  double CTS = 0;
  UtcTime Time;
  double Latitude = 0, Longitude = 0, Altitude = 0, Speed2D = 0, Speed3D = 0;
  uint32_t Fix = 0;
  double HDOP = 0;
};

struct GPS9Sample {
  double CTS = 0;
  UtcTime Time;
  double Latitude = 0, Longitude = 0, Altitude = 0, Speed2D = 0, Speed3D = 0;
  double Days = 0, Seconds = 0, DOP = 0, Fix = 0;
};

// A list of records. The lists of a whole track reach hundreds of megabytes, so large ones
// live in blocks of their own (small ones, as a payload's, still come from the heap).
template <class T>
using RecordList = std::vector<T, LargeAllocator<T>>;

// The record kinds, in the order of the JSON file's members.
enum class Kind : uint8_t { Accl, Gyro, Gps5, Gps9, Grav };
inline constexpr size_t kKinds = 5;

// A payload's last stream of one kind, the one whose records the payload keeps: what it takes
// to time those records on the clock that the next payload's stream continues.
struct StreamClock {
  bool present = false;
  std::optional<UtcTime> base;
  uint16_t elements = 0;
};

// Decoded telemetry of one payload, or of the whole track.
struct Telemetry {
  std::optional<UtcTime> GpsBaseTime;
  // Of one payload only: its last stream of each kind, by Kind.
  std::array<StreamClock, kKinds> Clocks;
  RecordList<ACCLSample> Accl;
  RecordList<GYROSample> Gyro;
  RecordList<GPS5Sample> Gps5;
  RecordList<GPS9Sample> Gps9;
  RecordList<GRAVSample> Grav;
};

}  // namespace tw

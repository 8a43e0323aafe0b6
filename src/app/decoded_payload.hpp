// What the sample loop does with a payload: decoded, on either thread, into what the store keeps
// of it and what is to be said of it; then, in track order, its readings put on the clock and
// added to the store.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "app/loop_reporter.hpp"
#include "gpmf/payload.hpp"
#include "gpmf/stream_kinds.hpp"
#include "gpmf/track_readings.hpp"
#include "mp4/sample_list.hpp"

namespace tw {

// What the store keeps of a payload: its readings, and for each kind its records with a fix.
struct KeptPayload {
  PayloadReadings readings;
  std::array<size_t, kKinds> withFix{};
};

// A payload that cannot be read keeps nothing: it has no base time to give the payload before
// it, whose records keep their offsets on the video's timeline.
struct DecodedPayload {
  KeptPayload kept;
  PayloadWarnings warnings;
};

// Decodes `sample`, which starts at `cts` on the track's timeline, into `out` and nothing else.
// A list that holds a value JSON cannot write is dropped with a warning, as if the payload had
// no such stream; the records with a fix are counted once here, for the GPX file.
void decodePayload(const Mp4Sample& sample, uint32_t timescale, double cts, DecodedPayload& out);

// Adds decoded payloads to the store in track order. A payload waits for the next one, whose
// base times put its records on the camera's clock: the step from its base time to the next
// one's, when that is known, replaces the offsets on the video's timeline (which timelapse clips
// squeeze and which jitter against GPSU).
class TrackGatherer {
 public:
  explicit TrackGatherer(TrackReadings& track) : track_(track) {}

  // The next payload; what it keeps is moved out of it.
  void add(KeptPayload& payload);
  // After the last payload.
  void finish();

 private:
  // Adds `payload`, stepped to `next` when there is one.
  void addToStore(KeptPayload& payload, const PayloadReadings* next);

  TrackReadings& track_;
  std::optional<KeptPayload> pending_;
};

}  // namespace tw

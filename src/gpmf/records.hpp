// The telemetry records that the decoders make, with the members the JSON file gives them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <tuple>
#include <vector>

#include "platform/utc_time.hpp"

namespace tw {

// One element of a three-axis stream (accelerometer, gyroscope or gravity vector; the list it
// sits in says which).
struct AxisSample {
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

// A list of records (of one reading: the track's records are never held all at once).
template <class T>
using RecordList = std::vector<T>;

// The members of each record, as the JSON file names and writes them.

// How a member's value is written.
enum class Form {
  Number,     // the JSON number form
  Recurring,  // the same, for values that recur (their text may be kept)
  Count,      // an unsigned integer
  Time,       // a time string
};

// One member of a record: its key, where its value is, and how it is written.
template <class R, class M>
struct Field {
  std::string_view key;
  M R::*member;
  Form form;
};

// The members of each record type, in file order: the one table that the JSON text, its size
// bound and the check for values JSON cannot hold all work from. Times, positions and GPS
// seconds are new in nearly every record; sensor values, altitudes, speeds and dilutions recur.
template <class R>
struct Fields;

template <>
struct Fields<AxisSample> {
  using R = AxisSample;
  static constexpr auto list = std::tuple{Field<R, double>{"cts", &R::CTS, Form::Number},
                                          Field<R, UtcTime>{"time", &R::Time, Form::Time},
                                          Field<R, double>{"x", &R::X, Form::Recurring},
                                          Field<R, double>{"y", &R::Y, Form::Recurring},
                                          Field<R, double>{"z", &R::Z, Form::Recurring}};
};

// The members that both GPS record types begin with.
template <class R>
consteval auto gpsFields() {
  return std::tuple{Field<R, double>{"cts", &R::CTS, Form::Number},
                    Field<R, UtcTime>{"time", &R::Time, Form::Time},
                    Field<R, double>{"latitude", &R::Latitude, Form::Number},
                    Field<R, double>{"longitude", &R::Longitude, Form::Number},
                    Field<R, double>{"altitude", &R::Altitude, Form::Recurring},
                    Field<R, double>{"speed_2d", &R::Speed2D, Form::Recurring},
                    Field<R, double>{"speed_3d", &R::Speed3D, Form::Recurring}};
}

template <>
struct Fields<GPS5Sample> {
  using R = GPS5Sample;
  static constexpr auto list = std::tuple_cat(
      gpsFields<R>(), std::tuple{Field<R, uint32_t>{"fix", &R::Fix, Form::Count},
                                 Field<R, double>{"hdop", &R::HDOP, Form::Recurring}});
};

template <>
struct Fields<GPS9Sample> {
  using R = GPS9Sample;
  static constexpr auto list = std::tuple_cat(
      gpsFields<R>(), std::tuple{Field<R, double>{"days", &R::Days, Form::Recurring},
                                 Field<R, double>{"seconds", &R::Seconds, Form::Number},
                                 Field<R, double>{"dop", &R::DOP, Form::Recurring},
                                 Field<R, double>{"fix", &R::Fix, Form::Recurring}});
};

}  // namespace tw

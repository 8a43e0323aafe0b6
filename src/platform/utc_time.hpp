// UTC points in time with nanosecond resolution, covering at least the years 1 to 9999.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw {

struct UtcTime {
  // Whole seconds since 0001-01-01T00:00:00Z, and the nanoseconds within that second.
  int64_t seconds = 0;
  uint32_t nanos = 0;

  // The zero time is 0001-01-01T00:00:00Z, which is also the default value.
  bool isZero() const { return seconds == 0 && nanos == 0; }
  friend bool operator==(const UtcTime&, const UtcTime&) = default;

  // No range check beyond what the calendar needs; callers validate the fields.
  static UtcTime fromCivil(int year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                           unsigned second);
  UtcTime plusNanos(int64_t ns) const;
};

struct CivilTime {
  int64_t year;
  unsigned month, day, hour, minute, second;
  uint32_t nanos;
};
CivilTime toCivil(UtcTime t);

// Milliseconds (a CTS) to a whole count of nanoseconds: the product with 1e6 in double
// precision, truncated toward zero. NaN or a product outside int64 gives INT64_MIN.
int64_t millisToNanos(double ms);

// Enough room for every form below (the calendar keeps years within six characters).
inline constexpr int kMaxTimeChars = 32;

// Each writer appends at `out` and returns the end; `out` needs kMaxTimeChars bytes.
// To the second: 2024-05-01T12:34:56Z.
char* formatTimeSeconds(char* out, UtcTime t);
// To the nanosecond, without the fraction's trailing zeros: 2024-05-01T12:34:56.5Z, or
// 2024-05-01T12:34:56Z on a whole second.
char* formatTimeNanos(char* out, UtcTime t);
// To the millisecond, truncated, always three digits: 2024-05-01T12:34:56.500Z.
char* formatTimeMillis(char* out, UtcTime t);

// The same forms for long runs of times: the text of the last second written is kept, and the
// date of the last day, so times in the same second or day skip that arithmetic.
class TimeFormatter {
 public:
  // Bytes that a writer may copy at `out` whole, past the end of the text it returns.
  static constexpr size_t kCopyRoom = kMaxTimeChars;

  char* seconds(char* out, UtcTime t);
  char* nanos(char* out, UtcTime t);
  char* millis(char* out, UtcTime t);

 private:
  // Through the two digits of the second.
  char* dateTime(char* out, UtcTime t);
  int64_t day_ = INT64_MIN;
  char date_[16] = {};
  int dateLen_ = 0;
  int64_t second_ = INT64_MIN;
  char stamp_[kCopyRoom] = {};
  int stampLen_ = 0;
};

}  // namespace tw

// UTC points in time with nanosecond resolution, covering at least the years 1 to 9999.
#pragma once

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

// Each writer appends at `out` and returns the end; the longest form needs 32 bytes.
// "2006-01-02T15:04:05Z"
char* formatTimeSeconds(char* out, UtcTime t);
// "2006-01-02T15:04:05.999999999Z" with trailing zeros of the fraction trimmed.
char* formatTimeNanos(char* out, UtcTime t);
// "2006-01-02T15:04:05.000Z", milliseconds truncated.
char* formatTimeMillis(char* out, UtcTime t);

}  // namespace tw

/*
 * Walks a payload's unit tree and makes a Stream of each "STRM" that has a sample unit.
 * findAndParseStreams does the walk; readStream fills a Stream from the unit's direct children,
 * with parseScale and parseGPSU decoding the scales and the base time. The samples are not copied:
 * Stream::Samples points into the caller's units, which must outlive the streams and stay where
 * they are.
 */
#include "gpmf/streams.hpp"

#include <span>
#include <string_view>

#include "platform/byte_reader.hpp"

namespace tw {
namespace {

// The children may come in any order. A repeated key overwrites what the earlier one gave, so the
// last sample unit wins. A "GPSF" or "GPSP" value that is too short changes nothing.
Stream readStream(const GPMFUnit& strm) {
  Stream s;
  for (const GPMFUnit& c : strm.Children) {
    const auto v = c.Value;
    if (keyIs(c, "GPSF")) {
      if (v.size() >= 4) s.Fix = loadU32BE(v.data());
    } else if (keyIs(c, "GPSP")) {
      if (v.size() >= 2) s.Precision = loadU16BE(v.data());
    } else if (keyIs(c, "GPSU")) {
      s.BaseTime = parseGPSU(c);
    } else if (keyIs(c, "SCAL")) {
      s.Scales = parseScale(c);
    } else if (keyIs(c, "TYPE")) {
      // Only trailing zero bytes are dropped: 'l', 'S', 0, 0 gives "lS", one letter per value.
      size_t len = v.size();
      while (len > 0 && v[len - 1] == 0) --len;
      s.ComplexType.assign(v.begin(), v.begin() + ptrdiff_t(len));
    } else if (isSampleKey(std::string_view(c.Key.data(), c.Key.size()))) {
      s.Samples = &c;
    }
  }
  return s;
}

// Two ASCII digits as a number, or -1.
int twoDigits(const uint8_t* p) {
  auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
  if (!digit(p[0]) || !digit(p[1])) return -1;
  return (p[0] - '0') * 10 + (p[1] - '0');
}

// `month` must be 1 to 12, as it indexes the table; parseGPSU checks it before the call.
int daysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) {
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  return kDays[month - 1];
}

// Raw values past the end of the data read as 0.
int16_t i16At(std::span<const uint8_t> v, size_t off) {
  return off + 2 <= v.size() ? loadI16BE(v.data() + off) : int16_t(0);
}
int32_t i32At(std::span<const uint8_t> v, size_t off) {
  return off + 4 <= v.size() ? loadI32BE(v.data() + off) : 0;
}

}  // namespace

std::vector<Stream> findAndParseStreams(const std::vector<GPMFUnit>& units) {
  // Depth first without recursion: a stack of lists with the position reached in each.
  struct Pos {
    const std::vector<GPMFUnit>* list;
    size_t next;
  };
  std::vector<Stream> result;
  std::vector<Pos> stack{{&units, 0}};
  while (!stack.empty()) {
    Pos& top = stack.back();
    if (top.next == top.list->size()) {
      stack.pop_back();
      continue;
    }
    // `next` moves on before the push below, which may reallocate the stack and leave `top`
    // dangling; `u` lies in the tree and stays valid.
    const GPMFUnit& u = (*top.list)[top.next++];
    if (keyIs(u, "STRM")) {
      Stream s = readStream(u);
      if (s.Samples != nullptr) result.push_back(std::move(s));
    }
    if (!u.Children.empty()) stack.push_back(Pos{&u.Children, 0});
  }
  return result;
}

std::vector<ScaleValue> parseScale(const GPMFUnit& unit) {
  std::vector<ScaleValue> out;
  const auto v = unit.Value;
  switch (unit.Type) {
    case 'l':
    case 'L':
      out.reserve(unit.ElementCount);
      for (size_t i = 0; i < unit.ElementCount; ++i) out.push_back({i32At(v, i * 4), true});
      break;
    case 's':
    case 'S':
      out.reserve(unit.ElementCount);
      for (size_t i = 0; i < unit.ElementCount; ++i) out.push_back({i16At(v, i * 2), false});
      break;
    default:
      break;
  }
  return out;
}

std::optional<UtcTime> parseGPSU(const GPMFUnit& unit) {
  const auto v = unit.Value;
  if (v.size() < 12) return std::nullopt;
  const uint8_t* p = v.data();
  int year;
  // A sign and one digit count from 2000: "+5" is 2005 and "-5" is 1995. Two plain digits span
  // 1969 ("69") to 2068 ("68").
  if ((p[0] == '+' || p[0] == '-') && p[1] >= '0' && p[1] <= '9') {
    const int d = p[1] - '0';
    year = 2000 + (p[0] == '-' ? -d : d);
  } else {
    const int yy = twoDigits(p);
    if (yy < 0) return std::nullopt;
    year = yy >= 69 ? 1900 + yy : 2000 + yy;
  }
  const int month = twoDigits(p + 2), day = twoDigits(p + 4), hour = twoDigits(p + 6),
            minute = twoDigits(p + 8), second = twoDigits(p + 10);
  if (month < 1 || month > 12) return std::nullopt;
  if (day < 1 || day > daysInMonth(year, month)) return std::nullopt;
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return std::nullopt;
  }
  const UtcTime whole = UtcTime::fromCivil(year, unsigned(month), unsigned(day), unsigned(hour),
                                           unsigned(minute), unsigned(second));
  // Cameras write the milliseconds after a point ("…03.985"); without them every payload's
  // time would fall up to a second early.
  int64_t fraction = 0, place = 1'000'000'000;
  if (v.size() > 12 && v[12] == '.') {
    // Each digit is worth a tenth of the one before: ".985" adds 900,000,000, 80,000,000 and
    // 5,000,000 nanoseconds. The bound of 22 stops after nine digits, when `place` has come down
    // to 1.
    for (size_t i = 13; i < v.size() && i < 22 && v[i] >= '0' && v[i] <= '9'; ++i) {
      place /= 10;
      fraction += (v[i] - '0') * place;
    }
  }
  return whole.plusNanos(fraction);
}

}  // namespace tw

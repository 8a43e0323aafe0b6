#include "platform/number_format.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tw {
namespace {

// The shortest round-trip digits of a finite, non-zero magnitude, and the position of the
// decimal point relative to them: value = 0.DIGITS × 10^point.
struct Digits {
  char d[24];
  int count = 0;
  int point = 0;
};

Digits shortestDigits(double mag) {
  char sci[32];
  // Scientific form keeps the digits shortest and nearest, whatever the magnitude.
  char* end = std::to_chars(sci, sci + sizeof sci, mag, std::chars_format::scientific).ptr;
  Digits r;
  const char* p = sci;
  r.d[r.count++] = *p++;
  if (*p == '.') {
    for (++p; *p != 'e'; ++p) r.d[r.count++] = *p;
  }
  bool negative = p[1] == '-';
  int exp = 0;
  for (p += 2; p < end; ++p) exp = exp * 10 + (*p - '0');
  r.point = (negative ? -exp : exp) + 1;
  return r;
}

char* putNonFinite(char* out, double v) {
  const char* s = std::isnan(v) ? "NaN" : v > 0 ? "+Inf" : "-Inf";
  size_t n = std::strlen(s);
  std::memcpy(out, s, n);
  return out + n;
}

char* putZeros(char* out, int n) {
  if (n <= 0) return out;
  std::memset(out, '0', size_t(n));
  return out + n;
}

// Plain notation: integer part (zeros filled up to the point), then the fraction if any.
char* putPlain(char* out, const Digits& g) {
  if (g.point <= 0) {
    *out++ = '0';
    *out++ = '.';
    out = putZeros(out, -g.point);
    std::memcpy(out, g.d, size_t(g.count));
    return out + g.count;
  }
  if (g.count <= g.point) {
    std::memcpy(out, g.d, size_t(g.count));
    return putZeros(out + g.count, g.point - g.count);
  }
  std::memcpy(out, g.d, size_t(g.point));
  out += g.point;
  *out++ = '.';
  std::memcpy(out, g.d + g.point, size_t(g.count - g.point));
  return out + (g.count - g.point);
}

// A whole magnitude below 2^53 is its own shortest form: no shorter digits lie within half a
// unit of it. Integer digits are far cheaper than the shortest-digits search; zero included.
bool putWhole(char*& out, double mag) {
  if (!(mag < 0x1p53)) return false;
  const uint64_t whole = uint64_t(mag);
  if (double(whole) != mag) return false;
  // 32-bit digits are cheaper still, and cover every CTS of a day's recording.
  out = whole <= UINT32_MAX ? std::to_chars(out, out + 10, uint32_t(whole)).ptr
                            : std::to_chars(out, out + 16, whole).ptr;
  return true;
}

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// A magnitude of at least 1e-6 and below 1e8 that has at most seven decimals is its own
// shortest form too: its digits, at most fifteen, are the only ones of fifteen or fewer that
// read back as it (fifteen significant digits tell every double apart). That it has them is
// checked by dividing them by 10^7 again, which rounds as reading them back does. GPS degrees,
// metres and dilutions are such numbers; the shortest-digits search costs ten times as much.
bool putFewDecimals(char*& out, double mag) {
  if (!(mag >= 1e-6 && mag < 1e8)) return false;
  // Rounded half up, as llround rounds a positive number, without its call.
  const int64_t units = int64_t(mag * 1e7 + 0.5);
  if (double(units) / 1e7 != mag) return false;
  const uint32_t fraction = uint32_t(units % 10'000'000);
  out = std::to_chars(out, out + 10, uint32_t(units / 10'000'000)).ptr;
  if (fraction == 0) return true;
  // The point and seven digits, then the trailing zeros taken off again.
  char d[8] = {'.', char('0' + fraction / 1'000'000)};
  const uint32_t rest = fraction % 1'000'000;
  std::memcpy(d + 2, kDigitPairs + 2 * (rest / 10'000), 2);
  std::memcpy(d + 4, kDigitPairs + 2 * (rest / 100 % 100), 2);
  std::memcpy(d + 6, kDigitPairs + 2 * (rest % 100), 2);
  size_t len = sizeof d;
  while (d[len - 1] == '0') --len;
  std::memcpy(out, d, sizeof d);
  out += len;
  return true;
}

constexpr uint64_t kPow10[] = {1,
                               10,
                               100,
                               1000,
                               10000,
                               100000,
                               1000000,
                               10000000,
                               100000000,
                               1000000000,
                               10000000000,
                               100000000000,
                               1000000000000,
                               10000000000000,
                               100000000000000,
                               1000000000000000,
                               10000000000000000};

// A magnitude of at least 1 with a fraction (so below 2^52) takes its shortest digits from its
// exact value in integers: a CTS on a camera's timeline has a dozen decimals or more (every one
// of them at 1001 units a sample), which the digit search costs twice as much for.
//
// In units of 10^-f, where f decimals give 17 significant digits, the decimals that read back as
// the value are the integers within half a unit in its last place of it. No end of that range is
// itself such an integer (an end has s + 1 binary digits after the point, so as many decimals,
// more than f), so whether the ends belong to it never matters; and with a fraction the value is
// no power of two, whose lower neighbour would be nearer. The shortest digits are the coarsest
// multiples of a power of ten in the range, and of those the one nearest the value, ties to the
// even one: the range is centred on the value, so with any multiple it holds the nearest ones.
bool putFraction(char*& out, double mag) {
  using u128 = unsigned __int128;
  if (!(mag >= 1 && mag < 0x1p52)) return false;
  const uint64_t bits = std::bit_cast<uint64_t>(mag);
  const uint64_t m = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
  const int s = 1075 - int(bits >> 52);                   // mag = m / 2^s, s from 1 to 52
  if ((m & ((uint64_t(1) << s) - 1)) == 0) return false;  // a whole number
  int whole = 1;                                          // digits before the point
  while (whole < 16 && uint64_t(mag) >= kPow10[whole]) ++whole;
  const int f = 17 - whole;
  // The range's ends: (2m ± 1) × 10^f / 2^(s+1).
  uint64_t lo = uint64_t((u128(2 * m - 1) * kPow10[f]) >> (s + 1)) + 1;
  uint64_t hi = uint64_t((u128(2 * m + 1) * kPow10[f]) >> (s + 1));
  int k = 0;  // digits dropped
  while (k < f) {
    const uint64_t l = (lo + 9) / 10, h = hi / 10;
    if (l > h) break;
    lo = l;
    hi = h;
    ++k;
  }
  const int decimals = f - k;
  const u128 scaled = u128(m) * kPow10[decimals];
  uint64_t d = uint64_t(scaled >> s);
  const u128 rest = scaled & ((u128(1) << s) - 1), half = u128(1) << (s - 1);
  if (rest > half || (rest == half && (d & 1) != 0)) ++d;
  char digits[20];
  const int n = int(std::to_chars(digits, digits + sizeof digits, d).ptr - digits);
  const int point = n - decimals;  // at least 1: the value is at least 1
  std::memcpy(out, digits, size_t(point));
  out += point;
  if (decimals > 0) {
    *out++ = '.';
    std::memcpy(out, digits + point, size_t(decimals));
    out += decimals;
  }
  return true;
}

}  // namespace

namespace {

// The JSON number form of a non-negative magnitude's digits.
char* putJson(char* out, const Digits& g) {
  // Plain exactly for 1e-6 <= |v| < 1e21, as ECMAScript's Number::toString.
  if (g.point > -6 && g.point <= 21) return putPlain(out, g);
  *out++ = g.d[0];
  if (g.count > 1) {
    *out++ = '.';
    std::memcpy(out, g.d + 1, size_t(g.count - 1));
    out += g.count - 1;
  }
  *out++ = 'e';
  int exp = g.point - 1;
  *out++ = exp < 0 ? '-' : '+';
  return std::to_chars(out, out + 8, exp < 0 ? -exp : exp).ptr;
}

// Zero has no digits to search.
char* putGeneral(char* out, double mag, char* (*layout)(char*, const Digits&)) {
  if (mag == 0) {
    *out++ = '0';
    return out;
  }
  return layout(out, shortestDigits(mag));
}

}  // namespace

char* formatJsonNumber(char* out, double v) {
  if (std::signbit(v)) *out++ = '-';
  const double mag = std::fabs(v);
  if (putWhole(out, mag) || putFewDecimals(out, mag) || putFraction(out, mag)) return out;
  return putJson(out, shortestDigits(mag));
}

char* formatShortestPlain(char* out, double v) {
  if (!std::isfinite(v)) return putNonFinite(out, v);
  if (std::signbit(v)) *out++ = '-';
  const double mag = std::fabs(v);
  if (putWhole(out, mag) || putFewDecimals(out, mag) || putFraction(out, mag)) return out;
  return putPlain(out, shortestDigits(mag));
}

char* formatJsonNumberGeneral(char* out, double v) {
  if (std::signbit(v)) *out++ = '-';
  return putGeneral(out, std::fabs(v), putJson);
}

char* formatShortestPlainGeneral(char* out, double v) {
  if (!std::isfinite(v)) return putNonFinite(out, v);
  if (std::signbit(v)) *out++ = '-';
  return putGeneral(out, std::fabs(v), putPlain);
}

char* formatFixed(char* out, double v, int decimals) {
  if (!std::isfinite(v)) return putNonFinite(out, v);
  // to_chars with a precision rounds the exact binary value, exact ties to even.
  return std::to_chars(out, out + kMaxNumberChars, v, std::chars_format::fixed, decimals).ptr;
}

std::string fixedString(double v, int decimals) {
  char buf[kMaxNumberChars];
  return std::string(buf, formatFixed(buf, v, decimals));
}

}  // namespace tw

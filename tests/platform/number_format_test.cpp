#include "platform/number_format.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace tw {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMin = std::numeric_limits<double>::denorm_min();
constexpr double kMax = std::numeric_limits<double>::max();

std::string json(double v) {
  char buf[kMaxNumberChars];
  return std::string(buf, formatJsonNumber(buf, v));
}

std::string plain(double v) {
  char buf[kMaxNumberChars];
  return std::string(buf, formatShortestPlain(buf, v));
}

struct Case {
  double v;
  const char* want;
};

TEST(NumberFormat, JsonForm) {
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {100, "100"},
      {-12.5, "-12.5"},
      {0.1, "0.1"},
      {1.0 / 3, "0.3333333333333333"},
      {37.7749295, "37.7749295"},
      {1000.9999999999999, "1000.9999999999999"},
      {1e-6, "0.000001"},
      {-1.5e-6, "-0.0000015"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {-9.99e-7, "-9.99e-7"},
      {1e20, "100000000000000000000"},
      {123456789012345678901.0, "123456789012345680000"},
      {1e21, "1e+21"},
      {1.5e300, "1.5e+300"},
      {kMax, "1.7976931348623157e+308"},
      {kMin, "5e-324"},
      {-2.2250738585072014e-308, "-2.2250738585072014e-308"},
      {-1.2345678901234567e-6, "-0.0000012345678901234567"},
      {5e-324 * 3, "1.5e-323"},
  };
  for (const Case& c : cases) EXPECT_EQ(json(c.v), c.want) << c.want;
}

TEST(NumberFormat, ShortestPlainForm) {
  const Case cases[] = {
      {0.0, "0"},
      {-0.0, "-0"},
      {12, "12"},
      {-12, "-12"},
      {37.7749295, "37.7749295"},
      {-122.4194155, "-122.4194155"},
      {1e-7, "0.0000001"},
      {1.5e-10, "0.00000000015"},
      {1e21, "1000000000000000000000"},
      // Shortest digits, then zeros: not the exact binary value 99999999999999991611392.
      {1e23, "100000000000000000000000"},
      {kNaN, "NaN"},
      {-kNaN, "NaN"},
      {kInf, "+Inf"},
      {-kInf, "-Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(plain(c.v), c.want) << c.want;
  EXPECT_EQ(plain(kMax), "17976931348623157" + std::string(292, '0'));
  EXPECT_EQ(plain(-kMin), "-0." + std::string(323, '0') + "5");
}

TEST(NumberFormat, FixedRoundsExactValueTiesToEven) {
  struct FixedCase {
    double v;
    int decimals;
    const char* want;
  };
  const FixedCase cases[] = {
      {0.125, 2, "0.12"},    // exact tie: down to even
      {0.375, 2, "0.38"},    // exact tie: up to even
      {1.005, 2, "1.00"},    // 1.00499999999999989...
      {1.015, 2, "1.01"},    // 1.01499999999999990...
      {0.0005, 3, "0.001"},  // 0.000500000000000000010...
      {1.2345, 3, "1.234"},  // 1.23449999999999993...
      {2.5, 0, "2"},          {3.5, 0, "4"},
      {-2.5, 0, "-2"},        {0.5, 0, "0"},
      {1001, 2, "1001.00"},   {1000.9999999999999, 2, "1001.00"},
      {0, 2, "0.00"},         {-0.0, 2, "-0.00"},
      {-0.001, 2, "-0.00"},  // as C's printf: the sign of the value stays
      {-1.2345, 3, "-1.234"}, {1e21, 2, "1000000000000000000000.00"},
      {kNaN, 2, "NaN"},       {kInf, 3, "+Inf"},
      {-kInf, 3, "-Inf"},
  };
  for (const FixedCase& c : cases) {
    EXPECT_EQ(fixedString(c.v, c.decimals), c.want) << c.want;
  }
  EXPECT_EQ(fixedString(-kMax, 3).size(), 1 + 309 + 4u);
}

TEST(NumberFormat, ShortestFormsRoundTrip) {
  // Every digit string reads back as the same double, also for awkward bit patterns.
  const double values[] = {0.1 + 0.2, 5e-324, 9007199254740993.0, 4.35, 2.0 / 3, 1e-5, 123.456e-9};
  for (double v : values) {
    EXPECT_EQ(std::strtod(plain(v).c_str(), nullptr), v) << plain(v);
    EXPECT_EQ(std::strtod(json(v).c_str(), nullptr), v) << json(v);
  }
}

TEST(NumberFormat, WholeNumbersBothSidesOf2To53) {
  // Whole values below 2^53 take integer digits; at and above it the digit search runs.
  const Case cases[] = {
      {4294967295.0, "4294967295"},
      {4294967296.0, "4294967296"},
      {-4294967296.0, "-4294967296"},
      {9007199254740991.0, "9007199254740991"},
      {9007199254740992.0, "9007199254740992"},
      {9007199254740994.0, "9007199254740994"},
      {1e16, "10000000000000000"},
      {123456789012345680.0, "123456789012345680"},
      {1e20, "100000000000000000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json(c.v), c.want) << c.want;
    EXPECT_EQ(plain(c.v), c.want) << c.want;
  }
  for (uint64_t n = 1; n < (uint64_t(1) << 53); n = n * 3 + 1) {
    EXPECT_EQ(json(double(n)), std::to_string(n));
    EXPECT_EQ(json(-double(n)).substr(1), std::to_string(n));
    EXPECT_EQ(json(-double(n))[0], '-');
    EXPECT_EQ(plain(double(n)), std::to_string(n));
  }
}

// Of two shortest candidates equally near the value, the even one: large values whose binary
// fraction ends a digit past their shortest decimals.
TEST(NumberFormat, EquallyNearCandidatesGoToTheEvenDigit) {
  const Case cases[] = {
      {1507901024185401.25, "1507901024185401.2"}, {1479499600164427.75, "1479499600164427.8"},
      {72085103626176.125, "72085103626176.12"},   {694855776872586.25, "694855776872586.2"},
      {270108394701340.625, "270108394701340.62"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json(c.v), c.want);
    EXPECT_EQ(plain(-c.v), std::string("-") + c.want);
  }
}

// Numbers of a few decimals (GPS degrees, metres) take their own digits, checked rather than
// searched; every other number the search. Either way the digits are the shortest: for any
// value below 2^53, the shortest form in fixed notation, as std::to_chars gives it.
TEST(NumberFormat, FewDecimalsAndTheRestAreShortest) {
  auto fixedShortest = [](double v) {
    char buf[kMaxNumberChars];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed).ptr);
  };
  uint64_t x = 88172645463325252u;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  std::vector<double> values = {1e-6, 9.999999e-7, 1.0000001e-6, 99999999.9999999,
                                1e8,  0.1 + 0.2,   47.3770001,   -122.4194155,
                                1.32, 0.0000015};
  for (int i = 0; i < 100000; ++i) {
    const int64_t raw = int64_t(next() % 1'000'000'000'000'000u);
    const int shift = int(next() % 12);  // decimals: up to seven take the check, more the search
    double v = double(raw) / std::pow(10.0, shift);
    if (next() % 2) v = -v;
    values.push_back(v);
    values.push_back(std::nextafter(v, 0.0));
  }
  for (double v : values) {
    if (std::fabs(v) >= 0x1p53) continue;
    const std::string want = fixedShortest(v);
    EXPECT_EQ(plain(v), want) << v;
    if (std::fabs(v) >= 1e-6) {
      EXPECT_EQ(json(v), want) << v;
    }
  }
}

}  // namespace
}  // namespace tw

#include "gpmf/payload_check.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string_view>

#include "clipgen/gpmf_builder.hpp"
#include "gpmf/fixtures.hpp"

namespace tw {
namespace {

using namespace tw::testing;

// The byte search stops at a whole header of a DEVC of type 0, whatever it claims, and at none
// that the end of the bytes cuts short, though bytes follow them in memory.
TEST(PayloadCheck, NextPlaceIsAWholeDevcHeaderOfType0) {
  const size_t npos = std::string_view::npos;
  const Bytes devc = clipgen::klvHeader("DEVC", 0, 1, 8);
  Bytes typed = devc;
  typed[4] = 'c';
  const struct {
    const char* name;
    Bytes bytes;
    size_t size;  // of the bytes searched, from the first
    size_t want;
  } cases[] = {
      {"a header alone", devc, 8, 0},
      {"after other bytes", cat({Bytes{'D', 'x', 'D'}, devc}), 11, 3},
      {"another type", typed, 8, npos},
      {"cut short", devc, 7, npos},
      {"cut short by the end, after a D", cat({Bytes{'x', 'x', 'x', 'x', 'D'}, devc}), 12, npos},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PayloadCheck check;
    EXPECT_EQ(check.nextPlace(0, std::span(c.bytes).first(c.size)), c.want);
  }
}

}  // namespace
}  // namespace tw

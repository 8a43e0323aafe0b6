#include "app/front_end.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "platform/fixtures.hpp"

namespace tw {
namespace {

TEST(GuardedRun, FailuresBecomeTheReportsText) {
  const Error own = Error::make("写入 JSON 文件失败: write a.json: No space left on device");
  const struct {
    std::function<Error()> run;
    std::string report;
  } cases[] = {
      {[] { return Error(); }, ""},
      {[&] { return own; }, own.message()},
      {[]() -> Error { throw std::bad_alloc(); }, "内存不足，无法完成处理"},
      {[] {
         // Taking the value of a failed Result must throw; if it returned, the message would be
         // "unreachable" and the comparison would fail.
         Result<int> failed(Error::make("x"));
         return failed.value() == 0 ? Error() : Error::make("unreachable");
       },
       "程序内部错误，无法完成处理 (value of a failed result)"},
      {[]() -> Error { contractViolated("part bound exceeded"); },
       "程序内部错误，无法完成处理 (part bound exceeded)"},
      // A reason that is not plain ASCII is left out rather than shown garbled.
      {[]() -> Error { throw std::runtime_error("\xE5\x9D\x8F"); }, "程序内部错误，无法完成处理"},
  };
  for (const auto& c : cases) EXPECT_EQ(guardedRun(c.run).message(), c.report);
}

// When not even the report's own text finds room, running out of memory reaches the caller,
// which reports it without that text.
TEST(GuardedRun, NoRoomForTheReportsTextReachesTheCaller) {
  const ContractViolation broken("part bound exceeded");  // made before memory runs out
  // Built before the loop, so that setting up the runs uses none of the allocations made to fail.
  const std::function<Error()> runs[] = {[]() -> Error { throw std::bad_alloc(); },
                                         [&]() -> Error { throw broken; }};
  for (const auto& run : runs) {
    testing::FailingAllocation failing(0);
    EXPECT_THROW((void)guardedRun(run), std::bad_alloc);
    // The first run throws bad_alloc itself, so the throw alone would not prove that building the
    // report was tried; this does.
    EXPECT_TRUE(failing.reached());
  }
}

}  // namespace
}  // namespace tw

#include "platform/error.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "platform/fixtures.hpp"

namespace tw {
namespace {

using testing::causedBy;

TEST(Error, EmptyMeansSuccess) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_EQ(e.message(), "");
  EXPECT_FALSE(e.cause());
}

TEST(Error, CleanAndShortEndAreDistinctByIdentity) {
  EXPECT_EQ(errEOF().message(), "EOF");
  EXPECT_EQ(errUnexpectedEOF().message(), "unexpected EOF");
  EXPECT_TRUE(errEOF() != errUnexpectedEOF());
  // Same text, other object: not the clean end.
  EXPECT_TRUE(Error::make("EOF") != errEOF());
  EXPECT_FALSE(causedBy(Error::make("EOF"), errEOF()));
}

TEST(Error, WrapKeepsCauseReachable) {
  Error inner = Error::wrap("read sample 5 failed: ", errEOF());
  // The chain is now outer, inner, end of file, so finding the last from outer takes two steps.
  Error outer = Error::wrap("提取: ", inner);
  EXPECT_EQ(inner.message(), "read sample 5 failed: EOF");
  EXPECT_EQ(outer.message(), "提取: read sample 5 failed: EOF");
  EXPECT_TRUE(causedBy(outer, errEOF()));
  EXPECT_FALSE(causedBy(outer, errUnexpectedEOF()));
  EXPECT_TRUE(outer.cause() == inner);
  EXPECT_TRUE(inner.cause() == errEOF());
  // A wrapped end of file is not equal to the plain one, so code that may receive wrapped errors
  // has to search the causes.
  EXPECT_TRUE(outer != errEOF());
}

// Both returns rely on implicit conversion to Result, from an Error and from a move-only value.
Result<std::unique_ptr<int>> boxed(const Error& err) {
  if (err) return err;
  return std::make_unique<int>(7);
}

TEST(Result, HoldsAValueOrAnError) {
  Result<std::unique_ptr<int>> good = boxed(Error());
  ASSERT_TRUE(good.ok());
  EXPECT_FALSE(good.err());
  EXPECT_EQ(*good.value(), 7);
  // A value that cannot be copied is moved out.
  std::unique_ptr<int> taken = std::move(good).value();
  EXPECT_EQ(*taken, 7);

  Result<std::unique_ptr<int>> bad = boxed(errUnexpectedEOF());
  EXPECT_FALSE(bad.ok());
  EXPECT_TRUE(bad.err() == errUnexpectedEOF());  // the same error, not a copy of its text
}

TEST(Result, MisuseIsAContractViolationInEveryBuild) {
  Result<std::string> failed(Error::make("no text"));
  const struct {
    const char* rule;
    std::function<void()> misuse;
  } cases[] = {
      {"value of a failed result", [&] { (void)failed.value(); }},
      {"value of a failed result", [&] { (void)std::as_const(failed).value(); }},
      {"value of a failed result", [&] { (void)std::move(failed).value(); }},
      {"failed result without an error", [] { (void)Result<std::string>(Error()); }},
  };
  for (const auto& c : cases) {
    try {
      c.misuse();
      ADD_FAILURE() << "no stop at: " << c.rule;
    } catch (const ContractViolation& e) {
      EXPECT_STREQ(e.what(), c.rule);
    }
  }
  // Where nothing catches it, the program ends and names the rule: the exception leaves a
  // thread's function as it leaves a tool's main. (Stopped by a noexcept lambda instead, an
  // optimised build runs the cleanups and ends with no exception in flight to name.)
  EXPECT_DEATH(std::thread([] { (void)Result<int>(Error()); }).join(),
               "failed result without an error");
}

}  // namespace
}  // namespace tw

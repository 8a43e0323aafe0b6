#include "platform/error.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tw {
namespace {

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
  EXPECT_FALSE(Error::make("EOF").is(errEOF()));
}

TEST(Error, WrapKeepsCauseReachable) {
  Error inner = Error::wrap("read sample 5 failed: ", errEOF());
  Error outer = Error::wrap("提取: ", inner);
  EXPECT_EQ(inner.message(), "read sample 5 failed: EOF");
  EXPECT_EQ(outer.message(), "提取: read sample 5 failed: EOF");
  EXPECT_TRUE(outer.is(errEOF()));
  EXPECT_FALSE(outer.is(errUnexpectedEOF()));
  EXPECT_TRUE(outer.cause() == inner);
  EXPECT_TRUE(inner.cause() == errEOF());
  EXPECT_TRUE(outer != errEOF());
}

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

TEST(Result, DebugBuildsStopAtMisuse) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are off in this build";
#else
  Result<std::string> failed(Error::make("no text"));
  EXPECT_DEATH((void)failed.value(), "value\\(\\) of a failed Result");
  EXPECT_DEATH((void)Result<std::string>(Error()), "a failed Result needs an error");
#endif
}

}  // namespace
}  // namespace tw

#include "platform/error.hpp"

#include <gtest/gtest.h>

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
  EXPECT_FALSE(errEOF() == errUnexpectedEOF());
  // Same text, other object: not the clean end.
  EXPECT_FALSE(Error::make("EOF") == errEOF());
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
  EXPECT_FALSE(outer == errEOF());
}

}  // namespace
}  // namespace tw

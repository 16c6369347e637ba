/*
 * Checks a frame token's length and alphabet, and that two calls give different ones.
 */
#include "host/setup.h"

#include <gtest/gtest.h>

namespace veltra {
namespace {

TEST(FrameToken, SixtyFourLowercaseHexDigitsAndFreshEachTime) {
  const auto a = make_frame_token();
  const auto b = make_frame_token();
  // Fatal on failure, because the lines below dereference both results.
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 64u);
  for (char c : *a) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << c;
  EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace veltra

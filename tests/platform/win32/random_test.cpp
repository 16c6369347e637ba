// The frame token's source on Windows: the system-preferred generator.
#include "platform/random.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <vector>

namespace veltra::platform {
namespace {

TEST(SecureRandomWin32Test, TokensOfThirtyTwoBytesNeverRepeat) {
  std::set<std::array<uint8_t, 32>> seen;
  for (int i = 0; i < 500; ++i) {
    std::array<uint8_t, 32> token{};
    ASSERT_TRUE(secure_random(token));
    EXPECT_NE(token, (std::array<uint8_t, 32>{}));
    EXPECT_TRUE(seen.insert(token).second) << "token " << i << " repeated";
  }
}

TEST(SecureRandomWin32Test, EveryByteValueIsAboutEquallyLikely) {
  std::vector<uint8_t> bytes(1 << 20);
  ASSERT_TRUE(secure_random(bytes));
  std::array<int, 256> count{};
  for (uint8_t b : bytes) ++count[b];
  // 4096 expected per value, standard deviation 64: eight deviations either way.
  for (int v = 0; v < 256; ++v) {
    EXPECT_GT(count[v], 4096 - 512) << v;
    EXPECT_LT(count[v], 4096 + 512) << v;
  }
  EXPECT_TRUE(secure_random(std::span<uint8_t>()));
}

}  // namespace
}  // namespace veltra::platform

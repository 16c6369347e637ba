/*
 * Compares the SHA-256 hasher with known digests, in one go and fed in pieces, and tries the
 * predicate that recognises a digest in hex. hex_of covers the one-shot path with a new hasher and
 * a single update. The piecewise test drives update itself, because unfinished blocks must carry
 * over from one call to the next.
 */
#include "common/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace veltra {
namespace {

std::string hex_of(std::string_view bytes) {
  Sha256 h;
  h.update(bytes);
  return h.hex();
}

TEST(Sha256, StandardVectors) {
  struct Case {
    std::string input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_of(c.input), c.digest) << c.input.size();
}

TEST(Sha256, PiecesOfAnySizeGiveTheWholeDigest) {
  std::string bytes;
  // 768 bytes, the values 0 to 255 three times over, so a byte lost or moved between pieces
  // changes the digest.
  for (int i = 0; i < 3 * 256; ++i) bytes.push_back(static_cast<char>(i));
  const std::string whole = "f3a25aa93aa2fbba28d79260535bbd6a5eb0fc1c24a8b0f04e12b484c1dfe363";
  ASSERT_EQ(hex_of(bytes), whole);
  // Every split around the 64-byte block and the 56-byte padding boundaries.
  for (size_t piece : {1u, 3u, 55u, 56u, 57u, 63u, 64u, 65u, 127u, 700u}) {
    Sha256 h;
    // substr shortens the last piece: with 700 the pieces are 700 and 68 bytes.
    for (size_t at = 0; at < bytes.size(); at += piece)
      h.update(std::string_view(bytes).substr(at, piece));
    EXPECT_EQ(h.hex(), whole) << piece;
  }
  // The digest can be read on the way and the bytes go on.
  Sha256 h;
  // 100 bytes are one full block and 36 left over. Reading the digest here must not let its
  // padding into the running state.
  h.update(std::string_view(bytes).substr(0, 100));
  (void)h.digest();
  h.update(std::string_view(bytes).substr(100));
  EXPECT_EQ(h.hex(), whole);
}

TEST(Sha256, HexFormIsChecked) {
  EXPECT_TRUE(is_sha256_hex(hex_of("abc")));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a')));
  EXPECT_FALSE(is_sha256_hex(std::string(65, 'a')));
  // Uppercase is refused although the length is right.
  EXPECT_FALSE(is_sha256_hex(std::string(64, 'A')));
  EXPECT_FALSE(is_sha256_hex(std::string(63, 'a') + "g"));
}

}  // namespace
}  // namespace veltra

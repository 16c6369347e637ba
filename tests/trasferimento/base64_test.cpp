#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::base64 {
namespace {

std::string as_text(const std::vector<uint8_t>& v) {
  return std::string(v.begin(), v.end());
}

TEST(Base64Decode, AcceptsCanonicalPaddedText) {
  struct Case {
    std::string text;
    std::string bytes;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYg==", "foob"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xFB\xFF\xBF"},
      {"AAAA", std::string(3, '\0')},
  };
  for (const Case& c : cases) {
    const auto got = decode(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error();
    EXPECT_EQ(as_text(*got), c.bytes) << c.text;
  }
}

TEST(Base64Decode, RoundTripsEveryByteAtEveryLength) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (size_t n = 0; n <= all.size(); n += 1) {
    const auto got = decode(encode(all.substr(0, n)));
    ASSERT_TRUE(got.ok()) << n;
    EXPECT_EQ(as_text(*got), all.substr(0, n));
  }
}

TEST(Base64Decode, RefusesEverythingElse) {
  const char* refused[] = {
      "Zg",            // no padding
      "Zg=",           // short padding
      "Zm9vY",         // length not a multiple of 4
      "Zm9v\n",        // line break
      " Zm9v",         // blank
      "Zm 9v",         // blank inside
      "Zm-_",          // URL-safe alphabet
      "Zm9v====",      // padding group
      "=Zm9",          // padding first
      "Zg==Zg==",      // padding in the middle
      "Z===",          // three padding characters
      "Zh==",          // leftover bits not zero
      "Zm9=",          // leftover bits not zero
      "Zm9v\xC3\xA8",  // non-ASCII
  };
  for (const char* text : refused) {
    const auto got = decode(text);
    EXPECT_FALSE(got.ok()) << text;
    if (!got.ok()) {
      EXPECT_FALSE(got.error().empty());
    }
  }
  const auto nul = decode(std::string("Zm9\0", 4));
  EXPECT_FALSE(nul.ok());
  EXPECT_EQ(decode("Zm-_").error(), "carattere '-' non valido alla posizione 2");
}

}  // namespace
}  // namespace veltra::base64

/*
 * Exercises the typed readers that take one named argument out of a command's JSON object, and the
 * text built for a refused one. A reader answers the value or an error and does not convert
 * between JSON types, so a number in quotes or a 1 for true is refused.
 */
#include "host/arguments.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace veltra {
namespace {

using nlohmann::json;

// Wire text of the argument object → decoded value, or nothing when refused.
struct U32Case {
  const char* args;
  std::optional<uint32_t> expected;
};

TEST(Arguments, UnsignedThirtyTwoBit) {
  // 4294967295 is the largest 32-bit value; one more is refused rather than wrapped to 0. 1280.0
  // is whole, but JSON parsing makes it a floating number, so it is refused too. The name is
  // matched with its case.
  const U32Case cases[] = {
      {R"({"width":0})", 0u},
      {R"({"width":1280})", 1280u},
      {R"({"width":4294967295})", 4294967295u},
      {R"({"width":4294967296})", std::nullopt},
      {R"({"width":-1})", std::nullopt},
      {R"({"width":1280.5})", std::nullopt},
      {R"({"width":1280.0})", std::nullopt},
      {R"({"width":"1280"})", std::nullopt},
      {R"({"width":true})", std::nullopt},
      {R"({"width":null})", std::nullopt},
      {R"({"Width":1280})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(null)", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = args::u32(json::parse(c.args), "width");
    EXPECT_EQ(got.ok(), c.expected.has_value()) << c.args;
    // Both sides are tested before they are dereferenced, so a mismatch is reported above without
    // reading an empty value.
    if (got.ok() && c.expected) {
      EXPECT_EQ(*got, *c.expected) << c.args;
    }
    if (!got.ok()) {
      EXPECT_FALSE(got.error().empty()) << c.args;
    }
  }
}

TEST(Arguments, UnsignedSixtyFourBit) {
  EXPECT_EQ(*args::u64(json::parse(R"({"index":18446744073709551615})"), "index"),
            18446744073709551615ull);
  // One past the 64-bit maximum fits no integer type, so the parser yields a floating number and
  // the reader refuses it.
  EXPECT_FALSE(args::u64(json::parse(R"({"index":18446744073709551616})"), "index").ok());
  EXPECT_FALSE(args::u64(json::parse(R"({"index":-1})"), "index").ok());
  EXPECT_FALSE(args::u64(json::parse(R"({"index":0.5})"), "index").ok());
}

TEST(Arguments, BooleanAndText) {
  EXPECT_TRUE(*args::boolean(json::parse(R"({"enabled":true})"), "enabled"));
  EXPECT_FALSE(*args::boolean(json::parse(R"({"enabled":false})"), "enabled"));
  for (const char* refused :
       {R"({"enabled":1})", R"({"enabled":"true"})", R"({"enabled":null})", "{}"})
    EXPECT_FALSE(args::boolean(json::parse(refused), "enabled").ok()) << refused;
  EXPECT_EQ(*args::text(json::parse(R"({"testo":"ciao"})"), "testo"), "ciao");
  EXPECT_FALSE(args::text(json::parse(R"({"testo":42})"), "testo").ok());
}

TEST(Arguments, ErrorTextNamesArgumentAndCommand) {
  // Just these three parts are looked for, so the wording around them can change.
  const std::string t = args::error_text("set_capture_width", "width", "motivo");
  EXPECT_NE(t.find("`width`"), std::string::npos);
  EXPECT_NE(t.find("`set_capture_width`"), std::string::npos);
  EXPECT_NE(t.find("motivo"), std::string::npos);
}

}  // namespace
}  // namespace veltra

/*
 * Checks the rules that decide from a handshake's request target and origin whether a connection
 * is accepted, and what it will carry. The acceptance check needs two things at once: an origin
 * that equals an entry of the list passed in, and a first t= piece in the query that equals the
 * run's token. Separate tests cover the parts it depends on, then the colour and channel choices,
 * which read the same target but need no token. Most tests walk a table of inputs and print the
 * failing row.
 */
#include "capture/handshake_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltra::capture {
namespace {

// 64 lowercase hex digits. The letters matter: the uppercase row in the table below can only
// differ from this value because it contains a to f.
const std::string kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
// The page's origins, as the program's top level hands them to the channel.
const std::vector<std::string> kOrigins = {"http://veltra.localhost", "https://veltra.localhost",
                                           "veltra://localhost", "http://localhost:5173"};

// Rejected rows spoil one half and keep the other valid, so a failure points at the half that
// broke: the origin rows carry the good token, and the token rows a listed origin.
TEST(CaptureHandshakePolicy, AcceptsOnlyThePageWithTheRunsToken) {
  struct Case {
    std::optional<std::string> origin;
    std::string target;
    bool accepted;
  };
  const std::string t = "/?t=" + kToken;
  // The byte count 24 in the \x80 row is the 23 characters of the listed origin plus the one extra
  // byte, so a comparison that stopped at the known prefix would wrongly accept it.
  const Case cases[] = {
      {"http://veltra.localhost", t, true},
      {"https://veltra.localhost", t, true},
      {"veltra://localhost", t, true},
      {"http://localhost:5173", t, true},
      {"http://localhost:5173", "/any/path/at/all?t=" + kToken, true},
      {"http://localhost:5173", "/?a=1&t=" + kToken + "&b=2", true},
      {"http://localhost:5173", "/?t=" + kToken + "&t=x", true},
      // Origins: absent, empty, near misses, bytes outside visible ASCII.
      {std::nullopt, t, false},
      {"", t, false},
      {"http://localhost:5173/", t, false},
      {"http://127.0.0.1:5173", t, false},
      {"http://localhost:5174", t, false},
      {"HTTP://veltra.localhost", t, false},
      {"http://veltra.localhost.evil", t, false},
      {"null", t, false},
      {std::string("http://veltra.localhost\x80", 24), t, false},
      // Tokens: case, length, encoding, position in the query.
      {"http://veltra.localhost", "/?t=" + std::string(kToken.size(), 'A'), false},
      {"http://veltra.localhost",
       "/?t=00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF", false},
      {"http://veltra.localhost", "/?t=" + kToken.substr(1), false},
      {"http://veltra.localhost", "/?t=" + kToken + "0", false},
      {"http://veltra.localhost", "/?t=%30" + kToken.substr(1), false},
      {"http://veltra.localhost", "/?t=x&t=" + kToken, false},  // only the first t= counts
      {"http://veltra.localhost", "/?tt=" + kToken, false},
      {"http://veltra.localhost", "/?T=" + kToken, false},
      {"http://veltra.localhost", "/", false},
      {"http://veltra.localhost", "/?", false},
      {"http://veltra.localhost", "/?t=", false},
      {"http://veltra.localhost", "/t=" + kToken, false},
  };
  for (const Case& c : cases) {
    // The view points into the string held by the row, which outlives the call. An absent origin
    // stays nullopt and is not turned into an empty string, as the two are separate cases.
    const std::optional<std::string_view> origin =
        c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt;
    EXPECT_EQ(check_handshake(origin, c.target, kToken, kOrigins), c.accepted)
        << (c.origin ? *c.origin : "(no origin)") << " " << c.target;
  }
}

// Plain equality would find the empty token offered by "/?t=" equal to an empty run token. The
// origin here is a listed one, so only the token rule can refuse.
TEST(CaptureHandshakePolicy, AnEmptyRunTokenMatchesNothing) {
  EXPECT_FALSE(tokens_match("", ""));
  EXPECT_FALSE(check_handshake(std::string_view("http://veltra.localhost"), "/?t=", "", kOrigins));
}

// The same target and token pass or fail purely by the list given, so no origin is built in. An
// empty list refuses even an empty origin.
TEST(CaptureHandshakePolicy, OnlyTheOriginsItIsGivenAreAllowed) {
  const std::string target = "/?t=" + kToken;
  const std::vector<std::string> one = {"veltra://localhost"};
  EXPECT_TRUE(check_handshake(std::string_view("veltra://localhost"), target, kToken, one));
  EXPECT_FALSE(check_handshake(std::string_view("http://veltra.localhost"), target, kToken, one));
  EXPECT_FALSE(check_handshake(std::string_view("veltra://localhost"), target, kToken, {}));
  EXPECT_FALSE(check_handshake(std::string_view(""), target, kToken, {}));
}

TEST(CaptureHandshakePolicy, OfferedTokenIsTheFirstTPieceTakenLiterally) {
  EXPECT_EQ(offered_token("/p?x=1&t=a%20b&t=c"), "a%20b");
  // The empty piece between the two & is skipped. The first t= then wins although its value is
  // empty, so the later t=c is not used as a fallback.
  EXPECT_EQ(offered_token("/p?x=1&&t=&t=c"), "");
  // The whole query is the single piece "x=1?t=q", which starts with x=, so no token is found. A
  // missing token and an empty one both come back as "".
  EXPECT_EQ(offered_token("/p?x=1?t=q"), "");  // the query starts at the first '?'
  EXPECT_EQ(offered_token("/p?t=q?r"), "q?r");
}

// Unlike the token, a later piece can count here: croma=444 followed by croma=420 still gives
// half. Without an exact piece the answer is full colour.
TEST(CaptureHandshakePolicy, OnlyAnExactCroma420PieceAsksForHalvedColour) {
  const std::vector<std::pair<std::string_view, Chroma>> cases = {
      {"/?t=abc&croma=420", Chroma::kHalf},
      {"/?croma=420&t=abc", Chroma::kHalf},
      {"/x?a=1&croma=444&croma=420", Chroma::kHalf},
      {"/?t=abc", Chroma::kFull},
      {"/croma=420?t=abc", Chroma::kFull},  // in the path, not the query
      {"/?t=abc&croma=4200", Chroma::kFull},
      {"/?t=abc&xcroma=420", Chroma::kFull},
      {"/?t=abc&CROMA=420", Chroma::kFull},
      {"/?t=croma=420", Chroma::kFull},
      {"", Chroma::kFull},
  };
  for (const auto& [target, chroma] : cases) EXPECT_EQ(requested_chroma(target), chroma) << target;
}

TEST(CaptureHandshakePolicy, RefusalIsTheExactForbiddenAnswer) {
  // 28 is the length of the Italian body. With the tail checked below, this leaves 22 bytes before
  // the blank line, exactly the length of the status line.
  EXPECT_EQ(kForbiddenAnswer.size(),
            std::string_view("HTTP/1.1 403 Forbidden\r\n\r\n").size() + 28);
  EXPECT_TRUE(kForbiddenAnswer.ends_with("\r\n\r\nCanale frame non autorizzato"));
}

}  // namespace
}  // namespace veltra::capture

namespace veltra::capture {
namespace {

// The path up to the first ? must equal /file, case included; a longer path, a trailing slash or
// /file inside the query gives frames, as does an empty target.
TEST(ChannelKind, OnlyThePathFileCarriesFileBytes) {
  const std::vector<std::pair<std::string_view, ChannelKind>> cases = {
      {"/file?t=abc", ChannelKind::kFileBytes},
      {"/file", ChannelKind::kFileBytes},
      {"/?t=abc", ChannelKind::kFrames},
      {"/files?t=abc", ChannelKind::kFrames},
      {"/?t=abc&p=/file", ChannelKind::kFrames},
      {"/file/?t=abc", ChannelKind::kFrames},
      {"", ChannelKind::kFrames},
      {"/FILE?t=abc", ChannelKind::kFrames},
  };
  for (const auto& [target, kind] : cases) EXPECT_EQ(channel_kind(target), kind) << target;
}

}  // namespace
}  // namespace veltra::capture

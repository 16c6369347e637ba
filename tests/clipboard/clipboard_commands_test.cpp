/*
 * Checks the two clipboard commands, called directly on a fake clipboard: what they answer, what
 * they store and which line they log. The fixture's `call` picks the command by name; the table
 * tests then compare the answer and the whole captured output case by case. A failed read still
 * answers ok with an empty text, while a failed write answers with the clipboard's own error.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "clipboard/clipboard_commands.h"
#include "clipboard/fake_clipboard.h"
#include "support/captured_output.h"

namespace veltra {
namespace {

using nlohmann::json;

// The commands after the control gate (the gate itself: clipboard_gate_test.cpp).
class ClipboardCommandsTest : public ::testing::Test {
 protected:
  // Any name but leggi_appunti runs the write, where `at` throws if "testo" is missing.
  CommandResult call(std::string_view name, const json& args = json::object()) {
    if (name == "leggi_appunti") return clipboard::leggi_appunti(*fake);
    return clipboard::scrivi_appunti(*fake, args.at("testo").get<std::string>());
  }

  std::unique_ptr<testing::FakeClipboard> fake = std::make_unique<testing::FakeClipboard>();
};

std::string repeat(std::string_view piece, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += piece;
  return s;
}

TEST_F(ClipboardCommandsTest, ReadAnswersCleanedCappedTextAndLogsCodePoints) {
  struct Case {
    const char* what;
    std::string content;
    std::string read_error;
    std::string s;
    bool tronc;
    const char* line;
  };
  // The cap is 65536 bytes: 21845 three-byte characters make 65535 bytes, and one more would need
  // 65538. The log counts code points instead, so the accented case is 7 characters though it has
  // 11 bytes.
  const Case cases[] = {
      {"plain", "ciao", "", "ciao", false, "[appunti] letti 4 caratteri (troncato: false)\n"},
      {"accented letters count once", "caff\xC3\xA8 \xF0\x9F\x98\x80", "",
       "caff\xC3\xA8 \xF0\x9F\x98\x80", false, "[appunti] letti 7 caratteri (troncato: false)\n"},
      {"no text on the clipboard", "", "", "", false,
       "[appunti] letti 0 caratteri (troncato: false)\n"},
      {"unreadable clipboard", "ignored", "appunti occupati", "", false,
       "[appunti] letti 0 caratteri (troncato: false)\n"},
      {"embedded NUL ends the text", std::string("prima\0dopo", 10), "", "prima", false,
       "[appunti] letti 5 caratteri (troncato: false)\n"},
      {"ill-formed text reads as empty", "a\xFF", "", "", false,
       "[appunti] letti 0 caratteri (troncato: false)\n"},
      {"70000 ASCII", std::string(70000, 'q'), "", std::string(65536, 'q'), true,
       "[appunti] letti 65536 caratteri (troncato: true)\n"},
      {"30000 three-byte characters", repeat("\xE2\x82\xAC", 30000), "",
       repeat("\xE2\x82\xAC", 21845), true, "[appunti] letti 21845 caratteri (troncato: true)\n"},
  };
  for (const Case& c : cases) {
    // Both fields are set every time because the fake is shared by the whole loop: an error left
    // from one case would spoil the next.
    fake->content = c.content;
    fake->read_error = c.read_error;
    // Made before the call, so that the log line lands in it, and anew for each case.
    testing::CapturedOutput out(1);
    const CommandResult r = call("leggi_appunti");
    ASSERT_TRUE(r.ok) << c.what;
    // A plain == inside EXPECT_TRUE keeps a mismatch from printing texts of 65536 bytes.
    EXPECT_TRUE(r.value["s"] == c.s) << c.what;
    EXPECT_EQ(r.value["tronc"], c.tronc) << c.what;
    EXPECT_EQ(out.text(), c.line) << c.what;
  }
}

TEST_F(ClipboardCommandsTest, ReadAnswerKeepsItsKeyOrder) {
  fake->content = "x";
  EXPECT_EQ(call("leggi_appunti").value.dump(), R"({"s":"x","tronc":false})");
}

TEST_F(ClipboardCommandsTest, WriteStoresCleanedCappedTextAndLogsIt) {
  struct Case {
    const char* what;
    std::string testo;
    std::string stored;
    const char* line;
  };
  // In the last case the è would be bytes 65536 and 65537, so it is dropped whole and 65535 bytes
  // stay.
  const Case cases[] = {
      {"NULs removed, what follows stays", std::string("a\0b\0c", 5), "abc",
       "[appunti] scritti 3 caratteri (troncato: false)\n"},
      {"empty", "", "", "[appunti] scritti 0 caratteri (troncato: false)\n"},
      {"only NULs", std::string(3, '\0'), "", "[appunti] scritti 0 caratteri (troncato: false)\n"},
      {"over the cap", std::string(65535, 'a') + "\xC3\xA8", std::string(65535, 'a'),
       "[appunti] scritti 65535 caratteri (troncato: true)\n"},
  };
  for (const Case& c : cases) {
    testing::CapturedOutput out(1);
    const CommandResult r = call("scrivi_appunti", {{"testo", c.testo}});
    EXPECT_TRUE(r.ok) << c.what;
    EXPECT_EQ(r.value, json(nullptr)) << c.what;
    // The empty case finds "abc" left by the case before, so it passes only if the empty text is
    // really written.
    EXPECT_TRUE(fake->content == c.stored) << c.what;
    EXPECT_EQ(out.text(), c.line) << c.what;
  }
}

TEST_F(ClipboardCommandsTest, WriteFailureAnswersTheClipboardTextAndLogsNothing) {
  fake->write_error = "appunti occupati da un altro programma";
  testing::CapturedOutput out(1);
  const CommandResult r = call("scrivi_appunti", {{"testo", "x"}});
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.value, json("appunti occupati da un altro programma"));
  EXPECT_EQ(out.text(), "");
}

}  // namespace
}  // namespace veltra

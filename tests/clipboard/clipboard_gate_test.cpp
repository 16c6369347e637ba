/*
 * Sends the clipboard commands through the dispatcher to check what happens before the clipboard
 * is reached: the refusal while control is off, and the rejection of a bad "testo". The fixture
 * turns control on, and the fake's counters show whether a command got through.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "clipboard/fake_clipboard.h"
#include "host/dispatcher.h"
#include "support/captured_output.h"

namespace veltra {
namespace {

using nlohmann::json;

// The clipboard commands as the page reaches them: through the dispatcher.
class ClipboardCommandsTest : public ::testing::Test {
 protected:
  ClipboardCommandsTest() { state.control_enabled.store(true); }

  CommandResult call(std::string_view name, const json& args = json::object()) {
    auto r = dispatcher.dispatch(name, args);
    // An empty result means that the dispatcher did not handle the name; the failure put in its
    // place lets the test go on to its other checks.
    EXPECT_TRUE(r.has_value()) << name;
    return r.value_or(CommandResult::failure("non gestito"));
  }

  // Owned by `services` through the unique_ptr below; this plain pointer only observes it. It must
  // be declared before `services`, whose initializer uses it.
  testing::FakeClipboard* fake = new testing::FakeClipboard();
  HostState state;
  Services services{
      platform::MonitorSource::Create(), std::unique_ptr<platform::Clipboard>(fake), {}};
  Dispatcher dispatcher{state, services};
};

TEST_F(ClipboardCommandsTest, ControlOffRefusesBothWithoutTouchingTheClipboard) {
  state.control_enabled.store(false);
  fake->content = "segreto";
  testing::CapturedOutput out(1);
  const CommandResult read = call("leggi_appunti");
  const CommandResult write = call("scrivi_appunti", {{"testo", "x"}});
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.value, json("controllo remoto non concesso"));
  EXPECT_FALSE(write.ok);
  EXPECT_EQ(write.value, json("controllo remoto non concesso"));
  EXPECT_EQ(fake->reads, 0);
  EXPECT_TRUE(fake->written.empty());
  EXPECT_EQ(out.text(), "");
}

TEST_F(ClipboardCommandsTest, WriteWithoutTextIsAnArgumentError) {
  for (const json& args : {json::object(), json{{"testo", 5}}, json{{"testo", nullptr}}}) {
    const CommandResult r = call("scrivi_appunti", args);
    EXPECT_FALSE(r.ok) << args;
  }
  EXPECT_TRUE(fake->written.empty());
}

}  // namespace
}  // namespace veltra

/*
 * Drives the host's command dispatcher with names and JSON arguments and watches the effects: the
 * result, the shared state, the injection queue, the control bar and the lines on standard output.
 * Commands that grant something set flags in the state, and page_lost takes those grants back
 * without a command. Clipboard and file commands need control switched on first, and a file is
 * opened, fed and closed in that order.
 */
#include "host/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

#include "input/fake_control_indicator.h"
#include "support/captured_output.h"
#include "support/scoped_env.h"
#include "trasferimento/file_name.h"

namespace veltra {
namespace {

using nlohmann::json;

// Gives each test a fresh state, services and dispatcher. Tests change the state and the services
// after the dispatcher exists and expect it to see the changes, so it has to work on these objects
// and not on copies.
class DispatcherTest : public ::testing::Test {
 protected:
  DispatcherTest() {
    services.injection_sender = std::make_shared<InjectionQueue>(256);
    state.frame_token = std::string(64, 'a');
  }
  CommandResult call(std::string_view name, const char* args = "{}") {
    // An unknown name gives an empty optional. That marks the test as failed, and value_or lets it
    // go on without reading an empty result.
    auto r = dispatcher.dispatch(name, json::parse(args));
    EXPECT_TRUE(r.has_value()) << name;
    return r.value_or(CommandResult::failure("non gestito"));
  }

  HostState state;
  Services services{platform::MonitorSource::Create(), platform::Clipboard::Create(), {}};
  // Declared last because it is built from the two members above.
  Dispatcher dispatcher{state, services};
};

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
  // Names match exactly: a capital letter, a trailing space and an empty name each miss.
  EXPECT_FALSE(dispatcher.dispatch("Frame_port", json::object()).has_value());
  EXPECT_FALSE(dispatcher.dispatch("frame_port ", json::object()).has_value());
  EXPECT_FALSE(dispatcher.dispatch("", json::object()).has_value());
}

TEST_F(DispatcherTest, FramePortAndTokenIgnoreArguments) {
  EXPECT_EQ(call("frame_port", R"({"x":1})").value, json(9911));
  const auto a = call("frame_token");
  // Arguments that are not even an object are accepted here, and the token stays the same between
  // calls.
  const auto b = call("frame_token", "null");
  EXPECT_EQ(a.value, json(std::string(64, 'a')));
  EXPECT_EQ(a.value, b.value);
}

TEST_F(DispatcherTest, CaptureWidthIsLimitedAndLogged) {
  struct Case {
    const char* args;
    uint32_t stored;
    const char* line;
  };
  // Widths from 640 to 2560 are kept as given, so 641 is not rounded; 1 rises to 640 and 4000
  // drops to 2560. Zero is not raised: it selects the client's native size and has its own line.
  // Limiting is not an error, and the call still succeeds.
  const Case cases[] = {
      {R"({"width":0})", 0, "[capture] risoluzione: nativa del client\n"},
      {R"({"width":1})", 640, "[capture] risoluzione: adattata a 640px\n"},
      {R"({"width":500})", 640, "[capture] risoluzione: adattata a 640px\n"},
      {R"({"width":640})", 640, "[capture] risoluzione: adattata a 640px\n"},
      {R"({"width":641})", 641, "[capture] risoluzione: adattata a 641px\n"},
      {R"({"width":2560})", 2560, "[capture] risoluzione: adattata a 2560px\n"},
      {R"({"width":4000})", 2560, "[capture] risoluzione: adattata a 2560px\n"},
  };
  for (const auto& c : cases) {
    testing::CapturedOutput out(1);
    EXPECT_TRUE(call("set_capture_width", c.args).ok);
    EXPECT_EQ(state.capture_width->load(), c.stored) << c.args;
    EXPECT_EQ(out.text(), c.line);
  }
}

TEST_F(DispatcherTest, RefusedArgumentsChangeNothingAndWriteNothing) {
  // 1024 matches none of the refused values, so a lenient conversion, such as 1280.5 cut to 1280,
  // would show in the state.
  state.capture_width->store(1024);
  for (const char* bad : {R"({"width":-1})", R"({"width":1280.5})", R"({"width":"1280"})", "{}"}) {
    testing::CapturedOutput out(1);
    const auto r = call("set_capture_width", bad);
    EXPECT_FALSE(r.ok) << bad;
    EXPECT_TRUE(r.value.is_string());
    EXPECT_NE(r.value.get<std::string>().find("set_capture_width"), std::string::npos);
    EXPECT_EQ(state.capture_width->load(), 1024u);
    EXPECT_EQ(out.text(), "");
  }
  // The switch is on beforehand, so a refusal that fell back to off would be noticed.
  state.control_enabled.store(true);
  EXPECT_FALSE(call("set_control_enabled", R"({"enabled":1})").ok);
  EXPECT_TRUE(state.control_enabled.load());
}

TEST_F(DispatcherTest, SharingSwitchLogsEveryCall) {
  testing::CapturedOutput out(1);
  EXPECT_EQ(call("set_sharing_enabled", R"({"enabled":true})").value, json(nullptr));
  EXPECT_TRUE(state.sharing_enabled->load());
  // The repeated true changes nothing but still writes its line, so three calls give three lines.
  call("set_sharing_enabled", R"({"enabled":true})");
  call("set_sharing_enabled", R"({"enabled":false})");
  EXPECT_FALSE(state.sharing_enabled->load());
  EXPECT_EQ(out.text(),
            "[capture] condivisione ATTIVA\n[capture] condivisione ATTIVA\n[capture] condivisione "
            "sospesa\n");
}

// Switching on queues nothing, while each of the two switches to off queues a reset, the second
// one although control was already off.
TEST_F(DispatcherTest, RevokingControlAlwaysQueuesAReset) {
  testing::CapturedOutput out(1);
  call("set_control_enabled", R"({"enabled":true})");
  EXPECT_TRUE(state.control_enabled.load());
  EXPECT_EQ(services.injection_sender->size(), 0u);
  call("set_control_enabled", R"({"enabled":false})");
  call("set_control_enabled", R"({"enabled":false})");
  EXPECT_FALSE(state.control_enabled.load());
  // The size is asserted first because the result of pop() is dereferenced at once.
  ASSERT_EQ(services.injection_sender->size(), 2u);
  EXPECT_TRUE(std::holds_alternative<ev::Reset>(*services.injection_sender->pop()));
  EXPECT_EQ(out.text(),
            "[input] controllo remoto ABILITATO\n[input] controllo remoto disabilitato\n"
            "[input] controllo remoto disabilitato\n");
}

TEST_F(DispatcherTest, TheControlBarFollowsTheSwitchAlsoWhenThePageIsLost) {
  std::vector<std::string> bar;
  // The stored rectangle is where the bar appears, which is why the entry below reads 0,0 800x600.
  state.coordinate_space.store({0, 0, 800, 600});
  services.control_bar.attach(std::make_unique<testing::FakeControlIndicator>(bar),
                              {&state, services.injection_sender, {}});
  testing::CapturedOutput out(1);
  call("set_control_enabled", R"({"enabled":true})");
  EXPECT_FALSE(call("set_control_enabled", R"({"enabled":1})").ok);  // refused: the bar stays
  // No command switches control off here; losing the page does it, and that hides the bar.
  dispatcher.page_lost();
  EXPECT_THAT(bar, ::testing::ElementsAre("show 0,0 800x600 control", "hide"));
}

// Control takes precedence over viewing in the bar. While both are on it shows the control form,
// and when control goes off it returns to the viewing form instead of hiding. It hides once the
// page is lost and both have ended.
TEST_F(DispatcherTest, OperatorViewingDrivesTheBarsViewingFormAndEndsWithALostPage) {
  std::vector<std::string> bar;
  state.coordinate_space.store({0, 0, 800, 600});
  services.control_bar.attach(std::make_unique<testing::FakeControlIndicator>(bar),
                              {&state, services.injection_sender, {}});
  {
    testing::CapturedOutput out(1);
    for (const char* bad : {"{}", R"({"enabled":1})", R"({"enabled":"true"})",
                            R"({"enabled":null})", R"({"acceso":true})", "[true]"}) {
      const auto r = call("set_operator_viewing", bad);
      EXPECT_FALSE(r.ok) << bad;
      ASSERT_TRUE(r.value.is_string()) << bad;
      EXPECT_NE(r.value.get<std::string>().find("set_operator_viewing"), std::string::npos)
          << r.value;
    }
    EXPECT_EQ(out.text(), "");
    EXPECT_THAT(bar, ::testing::IsEmpty());
  }
  testing::CapturedOutput out(1);
  EXPECT_EQ(call("set_operator_viewing", R"({"enabled":true})").value, json(nullptr));
  call("set_operator_viewing", R"({"enabled":true})");  // no change: no second line
  call("set_control_enabled", R"({"enabled":true})");
  call("set_control_enabled", R"({"enabled":false})");
  dispatcher.page_lost();
  // The repeated true at the start adds no entry. After control ends the viewing form is shown
  // twice in a row, so an unchanged form can be shown again before the final hide.
  EXPECT_THAT(
      bar, ::testing::ElementsAre("show 0,0 800x600 viewing", "show 0,0 800x600 control",
                                  "show 0,0 800x600 viewing", "show 0,0 800x600 viewing", "hide"));
  const std::string text = out.text();
  // Position 0 means that the output starts with this line; the closing line is searched for in
  // the whole text.
  EXPECT_EQ(text.find("[sessione] l'operatore vede lo schermo catturato dall'host\n"), 0u) << text;
  EXPECT_NE(text.find("[sessione] l'operatore non vede piu' lo schermo catturato\n"),
            std::string::npos)
      << text;
}

// A local input event starts a pause during which an injected event is answered with an object
// instead of null, holding pausa and the milliseconds left. The command still succeeds, so a
// caller tells the two cases apart by the value.
TEST_F(DispatcherTest, InjectInputAnswersThePauseWhileTheLocalUserComesFirst) {
  using Clock = input::LocalPause::Clock;
  using namespace std::chrono_literals;
  state.control_enabled = true;
  const char* move = R"({"event":{"k":"m","x":0.5,"y":0.5}})";
  EXPECT_EQ(call("inject_input", move).value, json(nullptr));

  services.local_pause.local_event(Clock::now() - 300ms);  // about 700 ms left
  const auto paused = call("inject_input", move);
  ASSERT_TRUE(paused.ok);
  ASSERT_TRUE(paused.value.is_object()) << paused.value.dump();
  EXPECT_EQ(paused.value.size(), 2u);
  EXPECT_EQ(paused.value.at("pausa"), true);
  // The command reads the clock later than the test did, which can only shorten the time left.
  // Hence a range up to 700 and no exact number.
  const int64_t ms = paused.value.at("ms").get<int64_t>();
  EXPECT_GT(ms, 0);
  EXPECT_LE(ms, 700);
  // A refused event is refused as before, pause or not.
  EXPECT_FALSE(call("inject_input", R"({"event":{"k":"fly"}})").ok);
  // Every decoded event is still queued: the worker is the one that drops it.
  EXPECT_EQ(services.injection_sender->size(), 2u);
}

// Control is off in a fresh state. The arguments are well formed, so the refusal comes from the
// missing grant and not from an argument check.
TEST_F(DispatcherTest, GatedCommandsRefuseWithoutControl) {
  for (auto [name, args] :
       {std::pair{"leggi_appunti", "{}"}, std::pair{"scrivi_appunti", R"({"testo":"x"})"},
        std::pair{"file_apri", R"({"nome":"a.txt","byte":1})"}}) {
    const auto r = call(name, args);
    EXPECT_FALSE(r.ok) << name;
    EXPECT_EQ(r.value, json("controllo remoto non concesso")) << name;
  }
}

TEST_F(DispatcherTest, ALostPageRevokesControlSharingAndTheOpenReception) {
  const std::filesystem::path home = std::filesystem::temp_directory_path() /
                                     ("veltra-dispatch-" + std::to_string(std::random_device()()));
  std::filesystem::create_directories(home);
  // Set before file_apri runs, so that the received file goes under the temporary home.
  testing::ScopedEnv user_home("HOME", home.string().c_str());
  testing::ScopedEnv profile("USERPROFILE", nullptr);

  call("set_control_enabled", R"({"enabled":true})");
  call("set_sharing_enabled", R"({"enabled":true})");
  const auto opened = call("file_apri", R"({"nome":"meta.bin","byte":10})");
  ASSERT_TRUE(opened.ok) << opened.value;
  // The text decodes to three bytes (0, 1, 2) of the ten announced, so the reception stays open.
  ASSERT_TRUE(call("file_pezzo", R"({"b64":"AAEC"})").ok);
  // file_apri answers the final path. Until the file is closed the bytes sit in the same folder,
  // under the name that partial_name makes from the last component.
  const std::string partial = opened.value.get<std::string>();
  // Until it is complete the file is under its hidden partial name.
  const std::filesystem::path on_disk =
      std::filesystem::path(partial).parent_path() /
      trasferimento::partial_name(std::filesystem::path(partial).filename().string());
  ASSERT_TRUE(std::filesystem::exists(on_disk));
  {
    testing::CapturedOutput out(1);
    dispatcher.page_lost();
    // The exact text also fixes the order: control off, sharing off, then the reception cancelled.
    EXPECT_EQ(out.text(),
              "[input] controllo remoto disabilitato\n[capture] condivisione sospesa\n"
              "[file] ricezione annullata: " +
                  partial + "\n");
  }
  EXPECT_FALSE(state.control_enabled.load());
  EXPECT_FALSE(state.sharing_enabled->load());
  // Granting control queued nothing, so the single event is the reset from its withdrawal.
  ASSERT_EQ(services.injection_sender->size(), 1u);
  EXPECT_TRUE(std::holds_alternative<ev::Reset>(*services.injection_sender->pop()));
  EXPECT_FALSE(std::filesystem::exists(on_disk));
  // The store is free again for the next offer.
  call("set_control_enabled", R"({"enabled":true})");
  // A size of zero needs no file_pezzo, so the file can be closed straight away.
  EXPECT_TRUE(call("file_apri", R"({"nome":"dopo.bin","byte":0})").ok);
  EXPECT_TRUE(call("file_chiudi").ok);
  // With nothing open and nothing granted, the same again changes nothing else.
  dispatcher.page_lost();
  dispatcher.page_lost();
  EXPECT_FALSE(state.control_enabled.load());

  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace veltra

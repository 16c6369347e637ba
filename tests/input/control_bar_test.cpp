/*
 * Checks how ControlBar turns changes of control, viewing and monitor into show and hide calls,
 * and what a press of its button does to the shared HostState, the injection queue and the page.
 * The fixture attaches a fake indicator that writes to `shown` and a callback that writes to
 * `told_page`, so a test drives the bar and then reads those logs, the switches and the queue. The
 * switch or the monitor rectangle is stored in the state first and the bar is told afterwards. The
 * last test uses a bar with nothing attached.
 */
#include "input/control_bar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "input/fake_control_indicator.h"
#include "support/captured_output.h"

namespace veltra::input {
namespace {

using platform::IndicatorForm;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Counts the Resets by emptying the queue, so a second call finds nothing left to count. Asking
// for the size before each pop keeps the dereferenced optional filled, as long as no other thread
// takes events meanwhile.
size_t resets_in(InjectionQueue& queue) {
  size_t n = 0;
  while (queue.size() > 0) n += std::holds_alternative<ev::Reset>(*queue.pop());
  return n;
}

class ControlBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The rectangle that comes back as "0,0 1920x1080" in the expected lines, until a test stores
    // another one.
    state.coordinate_space.store({0, 0, 1920, 1080});
    bar.attach(std::make_unique<veltra::testing::FakeControlIndicator>(shown),
               {&state, queue, [this](const char* evento) { told_page.emplace_back(evento); }});
  }

  // As set_control_enabled does: the switch, then the bar.
  void set_control(bool enabled) {
    state.control_enabled = enabled;
    bar.control_changed(enabled);
  }

  HostState state;
  std::shared_ptr<InjectionQueue> queue = std::make_shared<InjectionQueue>(256);
  std::vector<std::string> shown;
  std::vector<std::string> told_page;
  // Declared last, so destroyed first: the fake it owns refers to `shown`, and it holds pointers
  // to `state` and a callback that writes to `told_page`.
  ControlBar bar;
};

TEST_F(ControlBarTest, FollowsTheSwitchOnTheChosenMonitor) {
  set_control(true);
  // A monitor chosen while control is granted: the bar moves there.
  state.coordinate_space.store({-1280, 200, 1280, 1024});
  bar.monitor_changed();
  set_control(false);
  // Chosen while control is off: nothing shows until control is granted again.
  state.coordinate_space.store({1920, 0, 2560, 1440});
  // Must add no line to `shown`: the expected list goes straight from "hide" to the show on this
  // third monitor.
  bar.monitor_changed();
  set_control(true);
  EXPECT_THAT(shown, ElementsAre("show 0,0 1920x1080 control", "show -1280,200 1280x1024 control",
                                 "hide", "show 1920,0 2560x1440 control"));
  EXPECT_THAT(told_page, IsEmpty());
}

TEST_F(ControlBarTest, ItsButtonRevokesLikeTheConsentBoxAndTellsThePageOnce) {
  set_control(true);
  veltra::testing::CapturedOutput out(1);
  // From the bar's own thread, as the platform calls it; a second press finds
  // control already off and does nothing more.
  std::thread([this] {
    bar.pressed(IndicatorForm::control);
    bar.pressed(IndicatorForm::control);
  }).join();
  EXPECT_FALSE(state.control_enabled.load());
  EXPECT_EQ(resets_in(*queue), 1u);
  EXPECT_EQ(out.text(), "[input] controllo remoto tolto dalla barra\n");
  EXPECT_THAT(shown, ElementsAre("show 0,0 1920x1080 control", "hide"));
  EXPECT_THAT(told_page, ElementsAre(kEventControlTaken));
}

TEST_F(ControlBarTest, APressAfterControlEndedDoesNothing) {
  set_control(false);
  bar.pressed(IndicatorForm::control);
  EXPECT_EQ(resets_in(*queue), 0u);
  // The one "hide" comes from set_control(false), which reaches the indicator although nothing was
  // showing; the press adds no second one.
  EXPECT_THAT(shown, ElementsAre("hide"));
  EXPECT_THAT(told_page, IsEmpty());
}

TEST_F(ControlBarTest, ControlWinsOverViewingWhicheverChangesLast) {
  struct Case {
    bool control, viewing;
    const char* bar;
  };
  const Case cases[] = {
      {false, false, "hide"},
      {false, true, "show 0,0 1920x1080 viewing"},
      {true, false, "show 0,0 1920x1080 control"},
      {true, true, "show 0,0 1920x1080 control"},
  };
  // Four cases in two orders. For control and viewing both true, the viewing-first order passes
  // through the viewing form before control replaces it, while in the other order the late viewing
  // change must leave the control form in place.
  for (const Case& c : cases)
    for (const bool viewing_last : {false, true}) {
      // From the other corner of the table, so each case is a change.
      set_control(!c.control);
      bar.viewing_changed(!c.viewing);
      if (viewing_last) {
        set_control(c.control);
        bar.viewing_changed(c.viewing);
      } else {
        bar.viewing_changed(c.viewing);
        set_control(c.control);
      }
      // Only the newest line counts, so the check does not depend on how many lines the steps
      // before it wrote.
      EXPECT_EQ(shown.back(), c.bar) << "control " << c.control << ", viewing " << c.viewing
                                     << ", viewing last " << viewing_last;
    }
  // A monitor chosen while viewing: the viewing form moves there.
  set_control(false);
  bar.viewing_changed(true);
  state.coordinate_space.store({-1280, 200, 1280, 1024});
  bar.monitor_changed();
  EXPECT_EQ(shown.back(), "show -1280,200 1280x1024 viewing");
}

TEST_F(ControlBarTest, ViewingChangesAreReportedOnlyWhenTheyChangeSomething) {
  // A new bar starts out not viewed, so being told false is no change.
  EXPECT_FALSE(bar.viewing_changed(false));
  EXPECT_TRUE(bar.viewing_changed(true));
  EXPECT_FALSE(bar.viewing_changed(true));
  EXPECT_TRUE(bar.viewing_changed(false));
}

TEST_F(ControlBarTest, ItsButtonActsInTheFormItWasPressedInOnce) {
  struct Case {
    const char* what;
    bool control, viewing;
    IndicatorForm pressed;
    // After two presses from the bar's thread:
    bool control_after, sharing_after;
    size_t resets;
    const char* line;
    std::vector<std::string> told;
    const char* bar;
  };
  // The first two rows press a form that still applies. The last three press one that has just
  // stopped applying, as when the state changes while the user's finger is on the button; there
  // both switches, the queue and the page must stay untouched.
  const Case cases[] = {
      {"control form while viewed: the viewing form follows",
       true,
       true,
       IndicatorForm::control,
       false,
       true,
       1,
       "[input] controllo remoto tolto dalla barra\n",
       {kEventControlTaken},
       "show 0,0 1920x1080 viewing"},
      {"viewing form: the session ends",
       false,
       true,
       IndicatorForm::viewing,
       false,
       false,
       0,
       "[sessione] sessione terminata dalla barra\n",
       {kEventSessionEnded},
       "hide"},
      {"viewing form pressed as control was granted",
       true,
       true,
       IndicatorForm::viewing,
       true,
       true,
       0,
       "",
       {},
       "show 0,0 1920x1080 control"},
      {"control form pressed as control ended",
       false,
       true,
       IndicatorForm::control,
       false,
       true,
       0,
       "",
       {},
       "show 0,0 1920x1080 viewing"},
      {"viewing form pressed as the view ended",
       false,
       false,
       IndicatorForm::viewing,
       false,
       true,
       0,
       "",
       {},
       "hide"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases share one fixture. The second one ends the session and leaves sharing off, which
    // would make the later rows that expect it on fail.
    state.sharing_enabled->store(true);
    bar.viewing_changed(c.viewing);
    set_control(c.control);
    // Drops what the previous case told the page; `shown` can keep growing because only its last
    // line is read.
    told_page.clear();
    veltra::testing::CapturedOutput out(1);
    // From the bar's own thread, as the platform calls it; the second press
    // finds its form's reason gone and does nothing more.
    std::thread([&] {
      bar.pressed(c.pressed);
      bar.pressed(c.pressed);
    }).join();
    EXPECT_EQ(state.control_enabled.load(), c.control_after);
    EXPECT_EQ(state.sharing_enabled->load(), c.sharing_after);
    // Counting also empties the queue, so each case starts again from zero Resets.
    EXPECT_EQ(resets_in(*queue), c.resets);
    EXPECT_EQ(out.text(), c.line);
    EXPECT_EQ(told_page, c.told);
    EXPECT_EQ(shown.back(), c.bar);
  }
}

// Both switches are on, so a press in either form would have something to turn off if it acted
// without an attached indicator.
TEST(ControlBarWithoutBar, EveryCallDoesNothing) {
  HostState state;
  state.control_enabled = true;
  state.sharing_enabled->store(true);
  ControlBar bar;
  bar.control_changed(true);
  bar.viewing_changed(true);
  bar.monitor_changed();
  bar.pressed(IndicatorForm::control);
  bar.pressed(IndicatorForm::viewing);
  EXPECT_TRUE(state.control_enabled.load());
  EXPECT_TRUE(state.sharing_enabled->load());
}

}  // namespace
}  // namespace veltra::input

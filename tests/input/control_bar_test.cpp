#include "input/control_bar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "input/fake_control_indicator.h"
#include "support/captured_output.h"

namespace veltra::input {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

size_t resets_in(InjectionQueue& queue) {
  size_t n = 0;
  while (queue.size() > 0) n += std::holds_alternative<ev::Reset>(*queue.pop());
  return n;
}

class ControlBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state.coordinate_space.store({0, 0, 1920, 1080});
    bar.attach(std::make_unique<veltra::testing::FakeControlIndicator>(shown),
               {&state, queue, [this] { ++told_page; }});
  }

  // As set_control_enabled does: the switch, then the bar.
  void set_control(bool enabled) {
    state.control_enabled = enabled;
    bar.control_changed(enabled);
  }

  HostState state;
  std::shared_ptr<InjectionQueue> queue = std::make_shared<InjectionQueue>(256);
  std::vector<std::string> shown;
  int told_page = 0;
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
  bar.monitor_changed();
  set_control(true);
  EXPECT_THAT(shown, ElementsAre("show 0,0 1920x1080", "show -1280,200 1280x1024", "hide",
                                 "show 1920,0 2560x1440"));
  EXPECT_EQ(told_page, 0);
}

TEST_F(ControlBarTest, ItsButtonRevokesLikeTheConsentBoxAndTellsThePageOnce) {
  set_control(true);
  veltra::testing::CapturedOutput out(1);
  // From the bar's own thread, as the platform calls it; a second press finds
  // control already off and does nothing more.
  std::thread([this] {
    bar.pressed();
    bar.pressed();
  }).join();
  EXPECT_FALSE(state.control_enabled.load());
  EXPECT_EQ(resets_in(*queue), 1u);
  EXPECT_EQ(out.text(), "[input] controllo remoto tolto dalla barra\n");
  EXPECT_THAT(shown, ElementsAre("show 0,0 1920x1080", "hide"));
  EXPECT_EQ(told_page, 1);
}

TEST_F(ControlBarTest, APressAfterControlEndedDoesNothing) {
  set_control(false);
  bar.pressed();
  EXPECT_EQ(resets_in(*queue), 0u);
  EXPECT_THAT(shown, ElementsAre("hide"));
  EXPECT_EQ(told_page, 0);
}

TEST(ControlBarWithoutBar, EveryCallDoesNothing) {
  HostState state;
  state.control_enabled = true;
  ControlBar bar;
  bar.control_changed(true);
  bar.monitor_changed();
  bar.pressed();
  EXPECT_TRUE(state.control_enabled.load());
}

}  // namespace
}  // namespace veltra::input

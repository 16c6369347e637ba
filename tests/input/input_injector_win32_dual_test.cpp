// The Windows injector under Wine on two monitors (the headless Xorg of the
// Windows test stage, scripts/lib/xorg-dummy.sh): a 1280x1024 monitor left of
// the 1920x1080 primary one, so the virtual desktop starts at x = -1280. On the X server's root
// window the left monitor starts at 0 and the primary one at 1280.

#include <windows.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "input/injection_worker.h"
#include "platform/input_injector.h"
#include "support/wine_unix.h"

namespace veltra {
namespace {

std::pair<int, int> cursor() {
  POINT p{};
  GetCursorPos(&p);
  return {p.x, p.y};
}

std::pair<int, int> x_pointer() {
  const auto out = testing::run_unix("xdotool getmouselocation");
  int x = -1, y = -1;
  if (out) std::sscanf(out->c_str(), "x:%d y:%d", &x, &y);
  return {x, y};
}

class Win32InjectorTwoMonitors : public ::testing::Test {
 protected:
  void SetUp() override {
    if (GetSystemMetrics(SM_CMONITORS) < 2)
      GTEST_SKIP() << "needs two monitors (ctest -L wine_two_monitors on the dummy Xorg)";
    ASSERT_EQ(GetSystemMetrics(SM_CMONITORS), 2);
    ASSERT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), -1280);
    ASSERT_EQ(GetSystemMetrics(SM_YVIRTUALSCREEN), 0);
    ASSERT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), 3200);
    ASSERT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), 1080);
    auto made = platform::InputInjector::Create();
    ASSERT_TRUE(made) << made.error();
    injector = std::move(*made);
  }

  std::unique_ptr<platform::InputInjector> injector;
};

TEST_F(Win32InjectorTwoMonitors, PrimaryScreenIsThePrimaryMonitor) {
  auto primary = injector->primary_screen();
  ASSERT_TRUE(primary) << primary.error();
  EXPECT_EQ(*primary, (Rect{0, 0, 1920, 1080}));
}

TEST_F(Win32InjectorTwoMonitors, PointerLandsOnTheExactPixelOfBothMonitors) {
  // Every column near the desktop's edges and the monitors' shared edge, a
  // stride between.
  std::vector<int> columns;
  for (int x = -1280; x < 1920;) {
    columns.push_back(x);
    const bool near_edge = x < -1280 + 64 || (x >= -64 && x < 64) || x >= 1920 - 64;
    x += near_edge ? 1 : 41;
  }
  for (int x : columns) {
    const int y = (x + 1280) % 1024;
    ASSERT_TRUE(injector->move_to(x, y));
    ASSERT_EQ(cursor(), std::make_pair(x, y));
  }
}

TEST_F(Win32InjectorTwoMonitors, MappingOntoEitherMonitorSeenFromTheXSide) {
  struct Case {
    Rect space;
    double x, y;
    std::pair<int, int> root;  // X root window pixel
  };
  const Case cases[] = {
      {{0, 0, 1920, 1080}, 0.0, 0.0, {1280, 0}},
      {{0, 0, 1920, 1080}, 1.0, 1.0, {3199, 1079}},
      {{0, 0, 1920, 1080}, 2.0, -1.0, {3199, 0}},
      {{-1280, 0, 1280, 1024}, 0.0, 0.0, {0, 0}},
      {{-1280, 0, 1280, 1024}, 1.0, 1.0, {1279, 1023}},
      {{-1280, 0, 1280, 1024}, 0.5, 0.5, {640, 512}},  // offsets 639.5 and 511.5 round up
      {{-1280, 0, 1280, 1024}, 1.0 / 1279, 1.0 / 1023, {1, 1}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(input::carry_out(ev::Move{c.x, c.y}, *injector, c.space));
    EXPECT_EQ(x_pointer(), c.root) << c.x << "," << c.y << " on " << c.space.left;
    EXPECT_EQ(cursor(), std::make_pair(c.root.first - 1280, c.root.second));
  }
}

}  // namespace
}  // namespace veltra

// The X11 injector on two monitors: a headless Xorg with the dummy driver,
// a 1280x1024 monitor left of the 1920x1080 primary one. Positions are desktop
// coordinates (the primary at 0,0, the left monitor at x = -1280); X has no
// negative root coordinates, so on the root window the left monitor starts at
// 0 and the primary at 1280.

#include <gtest/gtest.h>

#include <cstdlib>

#include "input/injection_worker.h"
#include "input/x_observer.h"
#include "input/xorg_dummy_server.h"
#include "platform/input_injector.h"

namespace veltra {
namespace {

using testing::XObserver;

TEST(X11InjectorTwoMonitors, PrimaryScreenAndMappingOntoEitherMonitor) {
  testing::XorgDummyServer server(VELTRA_INPUT_TEST_DIR);
  if (server.display().empty()) GTEST_SKIP() << "Xorg with the dummy driver did not start";
  ASSERT_TRUE(server.xrandr({"--addmode", "DUMMY1", "1280x1024"}));
  ASSERT_TRUE(server.xrandr({"--output", "DUMMY1", "--mode", "1280x1024", "--left-of", "DUMMY0"}));
  ASSERT_TRUE(server.xrandr({"--output", "DUMMY0", "--primary"}));
  ::setenv("DISPLAY", server.display().c_str(), 1);

  XObserver observer;
  ASSERT_TRUE(observer.ok());
  ASSERT_EQ(observer.width(), 3200);
  {
    auto made = platform::InputInjector::Create();
    ASSERT_TRUE(made) << made.error();
    auto& injector = **made;

    auto primary = injector.primary_screen();
    ASSERT_TRUE(primary) << primary.error();
    EXPECT_EQ(primary->left, 0);
    EXPECT_EQ(primary->top, 0);
    EXPECT_EQ(primary->width, 1920);
    EXPECT_EQ(primary->height, 1080);

    struct Case {
      Rect space;
      double x, y;
      std::pair<int, int> pixel;
    };
    const Case cases[] = {
        {{0, 0, 1920, 1080}, 0.0, 0.0, {1280, 0}},
        {{0, 0, 1920, 1080}, 1.0, 1.0, {3199, 1079}},
        {{0, 0, 1920, 1080}, 2.0, -1.0, {3199, 0}},
        {{-1280, 0, 1280, 1024}, 0.0, 0.0, {0, 0}},
        {{-1280, 0, 1280, 1024}, 1.0, 1.0, {1279, 1023}},
        {{-1280, 0, 1280, 1024}, 0.5, 0.5, {640, 512}},  // offsets 639.5 and 511.5 round up
    };
    for (const auto& c : cases) {
      ASSERT_TRUE(input::carry_out(ev::Move{c.x, c.y}, injector, c.space));
      EXPECT_EQ(observer.pointer(), c.pixel) << c.x << "," << c.y << " on " << c.space.left;
    }
  }
}

}  // namespace
}  // namespace veltra

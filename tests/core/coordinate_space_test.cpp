/*
 * Tests the shared rectangle that one thread may store while another loads it, and the setter that
 * filters and logs. The first test races a writer against a reader; the second passes rectangles
 * to set_coordinate_space and reads back what was kept.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/host_state.h"
#include "support/captured_output.h"

namespace veltra {
namespace {

TEST(CoordinateSpace, AReaderRacingStoresSeesWholeRectanglesOnly) {
  // Two rectangles that differ in every field: any mix of them is caught.
  const Rect a{0, 0, 1920, 1080};
  const Rect b{-1280, -200, 1280, 1024};
  CoordinateSpace space;
  space.store(a);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // flip starts false, so the first store is b; then a and b alternate until done is set.
    for (bool flip = false; !done.load(); flip = !flip) space.store(flip ? a : b);
  });
  int mixed = 0;
  for (int i = 0; i < 200000; ++i) {
    // A torn read, such as left -1280 with width 1920, would equal neither rectangle.
    const Rect seen = load(space);
    if (seen != a && seen != b) ++mixed;
  }
  done.store(true);
  // The writer uses space and done by reference, so it has to end before they go out of scope.
  writer.join();
  EXPECT_EQ(mixed, 0);
}

TEST(CoordinateSpace, SetStoresAndLogsOnlyRectanglesWithArea) {
  struct Case {
    Rect offered;
    Rect kept;
    const char* line;
  };
  // The rows share one space and depend on their order: the zero width and the negative height
  // must leave the first row's rectangle in place.
  const Case cases[] = {
      {{-1920, 0, 1920, 1080},
       {-1920, 0, 1920, 1080},
       "[input] spazio coordinate: 1920x1080 @ (-1920,0)\n"},
      {{5, 5, 0, 100}, {-1920, 0, 1920, 1080}, ""},
      {{5, 5, 100, -1}, {-1920, 0, 1920, 1080}, ""},
      {{10, 20, 1, 1}, {10, 20, 1, 1}, "[input] spazio coordinate: 1x1 @ (10,20)\n"},
  };
  CoordinateSpace space;
  for (const auto& c : cases) {
    testing::CapturedOutput out(1);
    set_coordinate_space(space, c.offered.left, c.offered.top, c.offered.width, c.offered.height);
    EXPECT_EQ(load(space), c.kept);
    EXPECT_EQ(out.text(), c.line);
  }
}

}  // namespace
}  // namespace veltra

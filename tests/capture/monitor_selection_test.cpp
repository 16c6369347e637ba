/*
 * Checks how a monitor is chosen, by the size of a captured picture or by its index in the list,
 * and how the choice becomes the coordinate space for input. Each test fills a fake monitor list,
 * makes the call, then looks at both the JSON answer and the stored rectangle. A clear choice
 * replaces that rectangle; ambiguity, no match, a bad index or a listing error must leave it as it
 * was.
 */
#include "capture/monitor_selection.h"

#include <gtest/gtest.h>

#include "fakes.h"
#include "support/captured_output.h"

namespace veltra::capture {
namespace {

using platform::MonitorInfo;

// The 1x1 starting rectangle matches no monitor below, so a test can tell "nothing stored" from
// "stored something".
class CaptureMonitorSelectionTest : public ::testing::Test {
 protected:
  CaptureMonitorSelectionTest() {
    // The starting rectangle, as the injection worker would have stored it.
    set_coordinate_space(space, 0, 0, 1, 1);
  }
  testing::FakeMonitors monitors;
  CoordinateSpace space;
};

// kLeft and kPrimary share a size on purpose, to make an ambiguous match. kPortrait has the same
// two numbers swapped, and a negative y and an empty name as further edge cases.
const MonitorInfo kLeft{11, -1920, 0, 1920, 1080, "DELL P2419H", false};
const MonitorInfo kPrimary{12, 0, 0, 1920, 1080, "Unknown Monitor 12", true};
const MonitorInfo kPortrait{13, 1920, -200, 1080, 1920, "", false};
const MonitorInfo kHiDpi{14, 3000, 0, 2560, 1440, "LG", false};

TEST_F(CaptureMonitorSelectionTest, AnswersInKeyOrderAndStoresASingleMatch) {
  monitors.monitors = {kPortrait, kHiDpi};
  ::veltra::testing::CapturedOutput out(1);
  const CommandResult r = use_monitor_for_size(monitors, space, 2560, 1440);
  ASSERT_TRUE(r.ok);
  // Stops before "matched" because the same monitor appears twice with different values: true as
  // scelto, false in tutti.
  const auto hidpi = R"({"x":3000,"y":0,"width":2560,"height":1440,"name":"LG","primary":false,)";
  EXPECT_EQ(
      r.value.dump(),
      std::string(R"({"scelto":)") + hidpi + R"("matched":true},"candidati":[],"tutti":[)" +
          R"({"x":1920,"y":-200,"width":1080,"height":1920,"name":"","primary":false,"matched":false},)" +
          hidpi + R"("matched":false}]})");
  EXPECT_EQ(load(space), (Rect{3000, 0, 2560, 1440}));
  EXPECT_EQ(out.text(), "[input] spazio coordinate: 2560x1440 @ (3000,0)\n");
}

TEST_F(CaptureMonitorSelectionTest, MatchesSizesExactlyOrNotAtAll) {
  monitors.monitors = {kLeft, kPrimary, kPortrait, kHiDpi};
  struct Case {
    uint32_t w, h;
    size_t candidates;  // entries of candidati
    bool chosen;
  };
  const Case cases[] = {
      {0, 0, 0, false},        // the track reported no size
      {1920, 1080, 2, false},  // twins: the page must ask
      {1080, 1920, 0, true},   // the portrait monitor, by its own mode
      {1707, 960, 0, false},   // scaled pixels match nothing
      {1440, 2560, 0, false},  // no swapping of width and height
      {2560, 1440, 0, true},
  };
  for (const Case& c : cases) {
    // Reset for every row; otherwise the rectangle stored by the 1080x1920 row would still be
    // there when 1707x960 expects no change.
    set_coordinate_space(space, 0, 0, 1, 1);
    const CommandResult r = use_monitor_for_size(monitors, space, c.w, c.h);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value["candidati"].size(), c.candidates) << c.w << "x" << c.h;
    EXPECT_EQ(!r.value["scelto"].is_null(), c.chosen) << c.w << "x" << c.h;
    // The full list comes back whatever the outcome, so the page can still offer every monitor
    // when nothing matched.
    ASSERT_EQ(r.value["tutti"].size(), 4u);
    for (const auto& m : r.value["tutti"]) EXPECT_FALSE(m["matched"].get<bool>());
    for (const auto& m : r.value["candidati"]) EXPECT_TRUE(m["matched"].get<bool>());
    // The position comes from the answer and the size from the request. For 1080x1920 that gives
    // {1920, -200, 1080, 1920}; rows without a choice expect the starting rectangle.
    const Rect expected = c.chosen ? Rect{r.value["scelto"]["x"].get<int32_t>(),
                                          r.value["scelto"]["y"].get<int32_t>(),
                                          static_cast<int32_t>(c.w), static_cast<int32_t>(c.h)}
                                   : Rect{0, 0, 1, 1};
    EXPECT_EQ(load(space), expected) << c.w << "x" << c.h;
  }
  // The twins come back in list order.
  const CommandResult twins = use_monitor_for_size(monitors, space, 1920, 1080);
  EXPECT_EQ(twins.value["candidati"][0]["x"], -1920);
  EXPECT_EQ(twins.value["candidati"][1]["x"], 0);
}

// The list puts kPrimary first, so index 1 must give kLeft: the index follows list order, not
// screen position.
TEST_F(CaptureMonitorSelectionTest, PicksByIndexWithinTheList) {
  monitors.monitors = {kPrimary, kLeft};
  ::veltra::testing::CapturedOutput out(1);
  const CommandResult r = use_monitor_at(monitors, space, 1);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(
      r.value.dump(),
      R"({"x":-1920,"y":0,"width":1920,"height":1080,"name":"DELL P2419H","primary":false,"matched":true})");
  EXPECT_EQ(load(space), (Rect{-1920, 0, 1920, 1080}));
  EXPECT_EQ(out.text(), "[input] spazio coordinate: 1920x1080 @ (-1920,0)\n");

  // 2 is the first index past the end. 1 << 40 would become the valid index 0 if it were cut to 32
  // bits, so the check has to happen at full width.
  for (uint64_t bad : {uint64_t{2}, uint64_t{1} << 40, UINT64_MAX}) {
    const CommandResult refused = use_monitor_at(monitors, space, bad);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, "indice monitor " + std::to_string(bad) + " fuori dall'elenco");
  }
  // The refused calls must keep the earlier pick, not go back to the starting rectangle.
  EXPECT_EQ(load(space), (Rect{-1920, 0, 1920, 1080}));
}

TEST_F(CaptureMonitorSelectionTest, AListingErrorIsTheAnswerAndChangesNothing) {
  monitors.list_error = "RandR non risponde";
  // Both calls run before the loop body starts, so the rectangle check after the loop covers the
  // two of them together.
  for (const CommandResult& r :
       {use_monitor_for_size(monitors, space, 1920, 1080), use_monitor_at(monitors, space, 0)}) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "RandR non risponde");
  }
  EXPECT_EQ(load(space), (Rect{0, 0, 1, 1}));
}

}  // namespace
}  // namespace veltra::capture

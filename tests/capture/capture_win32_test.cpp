// The Win32 monitor inventory and GDI screen copy, under Wine on a private
// Xorg that win32_on_x.sh lays out (VELTRA_X_LAYOUT) and whose root window it
// tiles with root_pattern.xbm: every captured pixel is checked against what
// X shows there.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "capture/monitor_selection.h"
#include "platform/monitors.h"
#include "platform/screen_grabber.h"

namespace veltra::capture {
namespace {

#include "root_pattern.xbm"

using platform::DesktopRect;
using platform::MonitorInfo;
using platform::PictureView;

struct Size {
  uint32_t width = 0;
  uint32_t height = 0;
};

// The layout the X server was given: one 1920x1080 primary monitor, and
// perhaps a second one left of it.
struct Layout {
  // Empty for the "single" layout. That still differs from having no Layout at all, which skips
  // the tests.
  std::optional<Size> left;
};

// An unset, empty or unreadable variable gives nullopt, and SetUp then skips the test. "single"
// gives a Layout without a left monitor; "left=1280x1024" gives one whose left monitor is 1280 by
// 1024.
std::optional<Layout> layout() {
  const char* v = std::getenv("VELTRA_X_LAYOUT");
  if (v == nullptr || *v == '\0') return std::nullopt;
  const std::string text = v;
  if (text == "single") return Layout{};
  Size s;
  if (std::sscanf(text.c_str(), "left=%ux%u", &s.width, &s.height) != 2) return std::nullopt;
  return Layout{s};
}

// What X shows at a root-window position: the pattern tiled from the root's origin.
uint32_t pattern_rgb(int64_t root_x, int64_t root_y) {
  // The remainders repeat the pattern across the root. Both positions must be zero or more,
  // because a negative remainder would index before the bitmap.
  const int64_t x = root_x % root_pattern_width;
  const int64_t y = root_y % root_pattern_height;
  // Bitmap rows are padded to whole bytes and the lowest bit is the leftmost pixel. With a width
  // of 10, a row takes 2 bytes, and x = 9 is bit 1 of the row's second byte.
  const int row_bytes = (root_pattern_width + 7) / 8;
  const bool set = (root_pattern_bits[y * row_bytes + x / 8] >> (x % 8)) & 1;
  return set ? VELTRA_X_FOREGROUND : VELTRA_X_BACKGROUND;
}

// Pixels are four bytes in the order blue, green, red, unused, and rows are stride bytes apart.
// Bytes 10 20 30 (hex) become 0x302010, the same form that pattern_rgb returns.
uint32_t rgb_at(const PictureView& p, uint32_t x, uint32_t y) {
  const uint8_t* px = p.pixels + p.stride * y + size_t{x} * 4;
  return (uint32_t{px[2]} << 16) | (uint32_t{px[1]} << 8) | px[0];
}

// The buffer holds exactly '#', six digits and the terminator, which is enough for a 24-bit
// colour.
std::string hex(uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(rgb));
  return text;
}

// Compares a copy of `rect` with the pattern; describes the first difference.
::testing::AssertionResult shows_pattern(const PictureView& p, const DesktopRect& rect) {
  // Checked before any pixel is read: the loops rely on the picture having the size of rect and on
  // its four-byte BGRX layout.
  if (p.width != rect.width || p.height != rect.height || p.order != platform::PixelOrder::kBgrx)
    return ::testing::AssertionFailure() << "picture " << p.width << "x" << p.height;
  // The root window's origin is the virtual screen's top-left corner.
  const int64_t origin_x = GetSystemMetrics(SM_XVIRTUALSCREEN);
  const int64_t origin_y = GetSystemMetrics(SM_YVIRTUALSCREEN);
  for (uint32_t y = 0; y < p.height; ++y) {
    for (uint32_t x = 0; x < p.width; ++x) {
      // Moves a desktop position into root coordinates. With a 1280-wide monitor on the left,
      // origin_x is -1280, so the primary's column 0 is root column 1280. The 64-bit sums keep a
      // negative rect.left from wrapping when the unsigned x is added.
      const uint32_t want =
          pattern_rgb(rect.left + int64_t{x} - origin_x, rect.top + int64_t{y} - origin_y);
      if (const uint32_t got = rgb_at(p, x, y); got != want)
        return ::testing::AssertionFailure()
               << "pixel " << x << "," << y << " of " << rect.width << "x" << rect.height << " @ "
               << rect.left << "," << rect.top << " is " << hex(got) << ", X shows " << hex(want);
    }
  }
  return ::testing::AssertionSuccess();
}

DesktopRect rect_of(const MonitorInfo& m) {
  return {m.x, m.y, m.width, m.height};
}

class CaptureWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping here returns from SetUp and the test body does not run, so the tests can read
    // layout_ without checking it again.
    if (!layout_) GTEST_SKIP() << "runs on the X server that win32_on_x.sh prepares";
    auto list = monitors_->list();
    ASSERT_TRUE(list) << list.error();
    list_ = *list;
    ASSERT_EQ(list_.size(), layout_->left ? 2u : 1u);
    // Records where the listing put each monitor, since its order is not assumed. With a single
    // monitor left_ stays 0, the same as primary_, so it means something only when layout_->left
    // is set.
    for (size_t i = 0; i < list_.size(); ++i) (list_[i].primary ? primary_ : left_) = i;
  }

  const std::optional<Layout> layout_ = layout();
  std::unique_ptr<platform::MonitorSource> monitors_ = platform::MonitorSource::Create();
  std::vector<MonitorInfo> list_;
  size_t primary_ = 0;
  size_t left_ = 0;
  // Built anew for each test, so it starts out as Rect{}. The tests rely on this to see that a
  // call without a match stored nothing.
  CoordinateSpace space_;
};

TEST_F(CaptureWin32Test, InventoryFollowsTheLayout) {
  const MonitorInfo& primary = list_[primary_];
  EXPECT_TRUE(primary.primary);
  EXPECT_EQ(rect_of(primary).left, 0);
  EXPECT_EQ(primary.y, 0);
  EXPECT_EQ(primary.width, 1920u);
  EXPECT_EQ(primary.height, 1080u);
  EXPECT_FALSE(primary.name.empty());
  int64_t desktop_width = 1920;
  int64_t desktop_height = 1080;
  if (layout_->left) {
    const MonitorInfo& left = list_[left_];
    EXPECT_FALSE(left.primary);
    // The width is made signed before it is negated; negating the unsigned value would wrap to a
    // large positive number.
    EXPECT_EQ(left.x, -static_cast<int32_t>(layout_->left->width));
    EXPECT_EQ(left.y, 0);
    EXPECT_EQ(left.width, layout_->left->width);
    EXPECT_EQ(left.height, layout_->left->height);
    EXPECT_FALSE(left.name.empty());
    EXPECT_NE(left.name, primary.name);
    EXPECT_NE(left.handle, primary.handle);
    desktop_width += layout_->left->width;
    // The monitors stand side by side with their tops at 0, so widths add up while the taller one
    // sets the height. A 1280x1024 left monitor gives a desktop of 3200x1080.
    desktop_height = std::max<int64_t>(desktop_height, layout_->left->height);
  }
  EXPECT_EQ(GetSystemMetrics(SM_XVIRTUALSCREEN), layout_->left ? list_[left_].x : 0);
  EXPECT_EQ(GetSystemMetrics(SM_CXVIRTUALSCREEN), desktop_width);
  EXPECT_EQ(GetSystemMetrics(SM_CYVIRTUALSCREEN), desktop_height);

  // Looking a monitor up by its handle must give back the same values as the listing, in all the
  // fields that the comparison covers.
  for (const MonitorInfo& m : list_) {
    auto described = monitors_->describe(m.handle);
    ASSERT_TRUE(described) << described.error();
    EXPECT_EQ(*described, m);
  }
  // A handle that no monitor is expected to have. The message shows it in decimal: 0x7FFF1234 is
  // 2147422772.
  auto gone = monitors_->describe(0x7FFF1234);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "monitor 2147422772 non piu' presente");
}

TEST_F(CaptureWin32Test, SizesMatchExactlyAndPicksGoByIndex) {
  // A size that matches nothing is not an error: the result is ok, nothing is chosen, the whole
  // list comes back unmatched, and the stored coordinate space keeps its initial value.
  const CommandResult none = use_monitor_for_size(*monitors_, space_, 0, 0);
  ASSERT_TRUE(none.ok) << none.value.dump();
  EXPECT_TRUE(none.value["scelto"].is_null());
  EXPECT_TRUE(none.value["candidati"].empty());
  ASSERT_EQ(none.value["tutti"].size(), list_.size());
  for (const auto& m : none.value["tutti"]) EXPECT_EQ(m["matched"], false);
  EXPECT_EQ(load(space_), Rect{});

  if (!layout_->left) {
    const CommandResult only = use_monitor_for_size(*monitors_, space_, 1920, 1080);
    ASSERT_TRUE(only.ok);
    EXPECT_EQ(only.value["scelto"], describe_monitor(list_[0], true));
    EXPECT_EQ(load(space_), (Rect{0, 0, 1920, 1080}));
  } else if (layout_->left->width == 1920 && layout_->left->height == 1080) {
    // Both monitors fit the size, so none is chosen. They come back as candidates in listing
    // order, and the space stays empty until use_monitor_at settles the choice by index.
    const CommandResult twins = use_monitor_for_size(*monitors_, space_, 1920, 1080);
    ASSERT_TRUE(twins.ok);
    EXPECT_TRUE(twins.value["scelto"].is_null());
    ASSERT_EQ(twins.value["candidati"].size(), 2u);
    EXPECT_EQ(twins.value["candidati"][0], describe_monitor(list_[0], true));
    EXPECT_EQ(twins.value["candidati"][1], describe_monitor(list_[1], true));
    EXPECT_EQ(load(space_), Rect{});
    const CommandResult picked = use_monitor_at(*monitors_, space_, left_);
    ASSERT_TRUE(picked.ok);
    EXPECT_EQ(picked.value, describe_monitor(list_[left_], true));
    EXPECT_EQ(load(space_), (Rect{-1920, 0, 1920, 1080}));
  } else {
    const Size s = *layout_->left;
    const CommandResult one = use_monitor_for_size(*monitors_, space_, s.width, s.height);
    ASSERT_TRUE(one.ok);
    EXPECT_EQ(one.value["scelto"], describe_monitor(list_[left_], true));
    EXPECT_EQ(one.value["scelto"]["x"], -static_cast<int32_t>(s.width));
    EXPECT_TRUE(one.value["candidati"].empty());
    EXPECT_EQ(load(space_), (Rect{-static_cast<int32_t>(s.width), 0, static_cast<int32_t>(s.width),
                                  static_cast<int32_t>(s.height)}));
    // No swapping of width and height.
    const CommandResult turned = use_monitor_for_size(*monitors_, space_, s.height, s.width);
    EXPECT_TRUE(turned.value["scelto"].is_null());
  }
  // The size of the list is the first index past its end, so this checks the boundary itself.
  const CommandResult beyond = use_monitor_at(*monitors_, space_, list_.size());
  EXPECT_FALSE(beyond.ok);
  EXPECT_EQ(beyond.value, "indice monitor " + std::to_string(list_.size()) + " fuori dall'elenco");
}

TEST_F(CaptureWin32Test, CopiesShowWhatXShows) {
  auto grabber = platform::ScreenGrabber::Create();
  std::vector<DesktopRect> rects;
  for (const MonitorInfo& m : list_) rects.push_back(rect_of(m));
  rects.push_back({7, 5, 333, 211});  // odd sizes and offsets inside the primary
  // Covers x from -150 to 149, which is 150 columns on either side of the seam between the
  // monitors.
  if (layout_->left) rects.push_back({-150, 20, 300, 200});  // across both monitors
  for (const DesktopRect& r : rects) {
    auto picture = grabber->grab(r);
    // Each picture is compared before the next grab, because a grabber may reuse its buffer and
    // overwrite the earlier pixels.
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_TRUE(shows_pattern(*picture, r));
  }
}

TEST_F(CaptureWin32Test, PointerIsNotDrawnAndTheBufferIsReused) {
  auto grabber = platform::ScreenGrabber::Create();
  const DesktopRect whole = rect_of(list_[primary_]);
  // Puts the pointer inside the area about to be copied. If it were drawn, its pixels would differ
  // from the pattern and the comparison would fail.
  ASSERT_TRUE(SetCursorPos(960, 540));
  auto first = grabber->grab(whole);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(shows_pattern(*first, whole));
  // Keeps only the address. The second grab must return this same memory, so the first picture has
  // to be checked before then.
  const uint8_t* memory = first->pixels;
  ASSERT_TRUE(SetCursorPos(100, 100));
  auto second = grabber->grab(whole);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->pixels, memory);
  EXPECT_TRUE(shows_pattern(*second, whole));
}

TEST_F(CaptureWin32Test, RectanglesOutsideTheDesktopAreRefused) {
  auto grabber = platform::ScreenGrabber::Create();
  const int32_t left_edge = GetSystemMetrics(SM_XVIRTUALSCREEN);
  // Both layouts end at x = 1920 and start at y = 0, so these cases hold with or without a left
  // monitor: width 1921 goes one column too far, and y = -1 one row too high. A zero side gets a
  // message of its own.
  const struct {
    DesktopRect rect;
    const char* error;
  } cases[] = {
      {{0, 0, 0, 1080}, "rettangolo non valido 0x1080"},
      {{0, 0, 1920, 0}, "rettangolo non valido 1920x0"},
      {{0, 0, 1921, 1080}, "rettangolo 1921x1080 @ (0,0) fuori dal desktop"},
      {{0, -1, 100, 100}, "rettangolo 100x100 @ (0,-1) fuori dal desktop"},
  };
  for (const auto& c : cases) {
    auto picture = grabber->grab(c.rect);
    ASSERT_FALSE(picture);
    EXPECT_EQ(picture.error(), c.error);
  }
  // The left edge depends on the layout: this starts at -1 with a single monitor and at -1921
  // beside a 1920-wide one.
  auto beyond_left = grabber->grab({left_edge - 1, 0, 10, 10});
  EXPECT_FALSE(beyond_left);
  // After refusals the grabber still works.
  auto ok = grabber->grab({0, 0, 64, 64});
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(shows_pattern(*ok, {0, 0, 64, 64}));
}

}  // namespace
}  // namespace veltra::capture

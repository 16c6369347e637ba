// The X11 control bar against the X server in DISPLAY (Xvfb in the test
// script): where it appears, that it stays above, that it leaves the focus
// alone, and that only a click from the person at the machine (x_local_input,
// a device of its own) presses its button, never the host's XTEST injection.

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "input/control_bar.h"
#include "platform/control_indicator.h"
#include "platform/input_injector.h"

namespace veltra {
namespace {

using namespace std::chrono_literals;

// Owns a reply from XCB, which the caller has to release with free(). A null reply is fine, since
// free() ignores it, but it must be tested before use. Keep the object where it is made: a copy
// would free the same pointer twice.
template <class T>
struct Freed {
  T* p;
  ~Freed() { std::free(p); }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// Polls, because the bar's changes reach the X server at a moment the test cannot see. The
// condition is tried before the clock is read, so it runs at least once and gets one more try
// after the last sleep.
bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds within = 3s) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Looks at the bar from outside, through an X connection of the test's own: the window is found by
// its class and judged by what the server reports, not by what the bar says of itself.
class X11ControlIndicatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // xcb_connect returns a connection object even when it fails, so the error is asked for
    // separately, and TearDown can disconnect in both cases.
    c = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(c), 0);
    screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto made = platform::ControlIndicator::Create(input::control_bar_texts(),
                                                   [this](platform::IndicatorForm) { ++presses; });
    ASSERT_TRUE(made) << made.error();
    bar = std::move(*made);
  }
  void TearDown() override {
    // The bar goes first, while the fixture its callback points to is still whole.
    bar.reset();
    xcb_disconnect(c);
  }

  // The top-level windows, bottom to top.
  std::vector<xcb_window_t> stack() {
    Freed<xcb_query_tree_reply_t> tree{
        xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr)};
    if (!tree) return {};
    // The ids lie inside the reply's own memory, so they are copied into the result before `tree`
    // frees it.
    const xcb_window_t* w = xcb_query_tree_children(tree.p);
    return {w, w + xcb_query_tree_children_length(tree.p)};
  }

  // Reads at most 256 four-byte units, that is 1024 bytes. A property that is absent or not of
  // type STRING gives an empty string. The length is passed on explicitly because the value may
  // hold NUL bytes, as WM_CLASS does.
  std::string property(xcb_window_t w, xcb_atom_t name) {
    Freed<xcb_get_property_reply_t> r{xcb_get_property_reply(
        c, xcb_get_property(c, 0, w, name, XCB_ATOM_STRING, 0, 256), nullptr)};
    if (!r) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(r.p)),
                       static_cast<size_t>(xcb_get_property_value_length(r.p)));
  }

  // WM_CLASS is two NUL-terminated strings, the instance name first. The 13 bytes compared are the
  // 12 letters and signs of the name plus its NUL, so a longer name that merely begins the same
  // way does not match.
  xcb_window_t find_bar() {
    for (xcb_window_t w : stack())
      if (property(w, XCB_ATOM_WM_CLASS).starts_with(std::string("veltra-barra\0", 13))) return w;
    return XCB_NONE;
  }

  // Viewable means that the window and all its ancestors are mapped. A window that no longer
  // exists gives no reply and counts as not viewable.
  bool viewable(xcb_window_t w) {
    Freed<xcb_get_window_attributes_reply_t> a{
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr)};
    return a && a->map_state == XCB_MAP_STATE_VIEWABLE;
  }

  struct Geometry {
    int x, y, w, h;
  };
  // Positions are relative to the parent; for the windows from stack() that is the root, so they
  // are screen coordinates. Without a reply everything is zero.
  Geometry geometry(xcb_window_t w) {
    Freed<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr)};
    return g ? Geometry{g->x, g->y, g->width, g->height} : Geometry{};
  }

  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  // Atomic because the press is counted on whatever thread the bar runs its callback, while the
  // test reads it from its own.
  std::atomic<int> presses{0};
  std::unique_ptr<platform::ControlIndicator> bar;
};

TEST_F(X11ControlIndicatorTest, ShowsAboveEverythingAtTheTopOfTheMonitorAndHides) {
  const xcb_window_t w = find_bar();
  ASSERT_NE(w, XCB_NONE);
  EXPECT_EQ(property(w, XCB_ATOM_WM_NAME), input::kControlBarMessage);
  EXPECT_FALSE(viewable(w));
  Freed<xcb_get_input_focus_reply_t> focus_before{
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)};

  bar->show({100, 50, 900, 600}, platform::IndicatorForm::control);
  // The position is waited for as well, so that the geometry read next belongs to this monitor.
  ASSERT_TRUE(eventually([&] { return viewable(w) && geometry(w).y == 50; }));
  const Geometry g = geometry(w);
  // Centred on the monitor, not on the screen: a bar 400 wide would start at 100 + (900 - 400) / 2
  // = 350.
  EXPECT_EQ(g.x, 100 + (900 - g.w) / 2);
  EXPECT_GT(g.w, 200);
  EXPECT_LE(g.w, 900);
  EXPECT_EQ(stack().back(), w);
  Freed<xcb_get_window_attributes_reply_t> a{
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr)};
  ASSERT_TRUE(a);
  EXPECT_TRUE(a->override_redirect);  // no window manager frame, move or close
  Freed<xcb_get_input_focus_reply_t> focus_after{
      xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)};
  EXPECT_EQ(focus_after->focus, focus_before->focus);

  // A window mapped later goes on top; the bar comes back above it.
  const xcb_window_t other = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, other, screen->root, 0, 0, 400, 300, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  xcb_map_window(c, other);
  xcb_flush(c);
  // Both in one condition: being on top proves something only once the other window is mapped too.
  EXPECT_TRUE(eventually([&] { return viewable(other) && stack().back() == w; }));
  xcb_destroy_window(c, other);

  // No monitor: the top of the screen.
  bar->show({}, platform::IndicatorForm::control);
  // The geometry is read afresh on each try, as the bar's width may change along with its place.
  EXPECT_TRUE(eventually([&] {
    const Geometry p = geometry(w);
    return p.y == 0 && p.x == (screen->width_in_pixels - p.w) / 2;
  }));
  bar->hide();
  EXPECT_TRUE(eventually([&] { return !viewable(w); }));
  EXPECT_EQ(presses.load(), 0);
}

TEST_F(X11ControlIndicatorTest, OnANarrowMonitorTheMessageWrapsInsteadOfBeingCut) {
  const xcb_window_t w = find_bar();
  ASSERT_NE(w, XCB_NONE);
  bar->show({0, 0, 1600, 900}, platform::IndicatorForm::control);
  ASSERT_TRUE(eventually([&] { return viewable(w); }));
  const Geometry wide = geometry(w);
  // Leaves room for the next step: above 300, two thirds of the width is still at least 200.
  ASSERT_GT(wide.w, 300);
  // Narrower than the bar's one-line form: it fits the monitor and grows in height.
  const int narrow = wide.w * 2 / 3;
  bar->show({0, 0, narrow, 900}, platform::IndicatorForm::control);
  EXPECT_TRUE(eventually([&] {
    const Geometry g = geometry(w);
    // Half as high again, so that a pixel or two more does not pass for a second line: a bar 40
    // high has to exceed 60.
    return g.w <= narrow && g.h > wide.h * 3 / 2;
  })) << "bar "
      << geometry(w).w << "x" << geometry(w).h << " on a monitor " << narrow << " wide";
  // Wide again: one line.
  bar->show({0, 0, 1600, 900}, platform::IndicatorForm::control);
  EXPECT_TRUE(eventually([&] { return geometry(w).h == wide.h && geometry(w).w == wide.w; }));
}

TEST_F(X11ControlIndicatorTest, OnlyAClickFromThePersonAtTheMachinePressesTheButton) {
  const xcb_window_t w = find_bar();
  ASSERT_NE(w, XCB_NONE);
  bar->show({0, 0, screen->width_in_pixels, screen->height_in_pixels},
            platform::IndicatorForm::control);
  ASSERT_TRUE(eventually([&] { return viewable(w); }));
  const Geometry g = geometry(w);
  // Inside the button, which ends 10 pixels before the bar's right edge.
  const int bx = g.x + g.w - 30;
  const int by = g.y + g.h / 2;

  // The injected click lands on the very point the person clicks later, so the two differ only in
  // where they come from.
  auto injector = platform::InputInjector::Create();
  ASSERT_TRUE(injector) << injector.error();
  ASSERT_TRUE((*injector)->move_to(bx, by));
  ASSERT_TRUE((*injector)->button(platform::MouseButton::kLeft, true));
  ASSERT_TRUE((*injector)->button(platform::MouseButton::kLeft, false));
  // That nothing happens cannot be polled for, so the test allows a fixed time for a wrong press
  // to arrive.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(presses.load(), 0) << "the host's own click pressed the button";
  EXPECT_TRUE(viewable(w));

  // The person at the machine: on the message nothing, on the button a press.
  const std::string tool = VELTRA_X_LOCAL_INPUT;
  // Near the bar's left edge and at the button's height, so only the horizontal position separates
  // this click from the one on the button.
  const std::string on_text = " move " + std::to_string(g.x + 15) + " " + std::to_string(by);
  const std::string on_button = " move " + std::to_string(bx) + " " + std::to_string(by);
  // A tool that fails must fail the test here; otherwise a click that was never made would look
  // like one the bar ignored.
  ASSERT_EQ(std::system((tool + on_text + " click 1").c_str()), 0);
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(presses.load(), 0);
  ASSERT_EQ(std::system((tool + on_button + " click 1").c_str()), 0);
  EXPECT_TRUE(eventually([&] { return presses.load() == 1; }));
}

}  // namespace
}  // namespace veltra

// Measurement tool: paints the wall clock (milliseconds modulo 2^24) in the
// top-left corner of the X screen as 24 black or white blocks of 16×48 pixels,
// most significant bit first, a few hundred times a second. A viewer of the
// shared screen decodes the blocks to tell how old the picture it shows is.
// Runs until killed.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <thread>

int main() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 2;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  constexpr uint16_t kBlock = 16, kHeight = 48, kBits = 24;
  const xcb_window_t w = xcb_generate_id(c);
  const uint32_t values[] = {screen->black_pixel, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, kBlock * kBits, kHeight, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, w);
  const xcb_gcontext_t black = xcb_generate_id(c), white = xcb_generate_id(c);
  xcb_create_gc(c, black, w, XCB_GC_FOREGROUND, &screen->black_pixel);
  xcb_create_gc(c, white, w, XCB_GC_FOREGROUND, &screen->white_pixel);
  for (;;) {
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const uint32_t stamp = static_cast<uint32_t>(now) & ((1u << kBits) - 1);
    for (uint16_t bit = 0; bit < kBits; ++bit) {
      const bool on = (stamp >> (kBits - 1 - bit)) & 1u;
      const xcb_rectangle_t r{static_cast<int16_t>(bit * kBlock), 0, kBlock, kHeight};
      xcb_poly_fill_rectangle(c, w, on ? white : black, 1, &r);
    }
    xcb_flush(c);
    if (xcb_connection_has_error(c)) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
}

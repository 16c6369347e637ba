// Test tool: a plain X window that reports, one line per event on standard
// output, what reaches it: "press B X Y", "release B X Y" (root coordinates),
// "down KEYSYM", "up KEYSYM" (hexadecimal), "char C" for each typed character
// (UTF-8) and "motion X Y MS" for pointer moves over it, MS being the wall
// clock in milliseconds when the move arrived. Usage: x_input_probe X Y WIDTH
// HEIGHT. Runs until killed.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Free {
  void operator()(void* p) const { std::free(p); }
};

std::string utf8(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// Character of a keysym, 0 for keys that type nothing.
char32_t to_char(xcb_keysym_t sym) {
  if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return sym;
  if (sym >= 0x01000000 && sym <= 0x0110FFFF) return sym - 0x01000000;
  if (sym == 0x20AC) return U'€';
  return 0;
}

class Keymap {
 public:
  void load(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    first_ = setup->min_keycode;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, Free> map(xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, first_, setup->max_keycode - first_ + 1), nullptr));
    if (!map) return;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    per_ = map->keysyms_per_keycode;
    syms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map.get()));
  }
  xcb_keysym_t sym(uint8_t keycode, bool shifted) const {
    const size_t row = static_cast<size_t>(keycode - first_) * per_;
    if (row + 1 >= syms_.size()) return 0;
    return shifted && syms_[row + 1] != 0 ? syms_[row + 1] : syms_[row];
  }

 private:
  uint8_t first_ = 8;
  size_t per_ = 1;
  std::vector<xcb_keysym_t> syms_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: x_input_probe X Y WIDTH HEIGHT\n");
    return 2;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 2;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t w = xcb_generate_id(c);
  const uint32_t values[] = {screen->white_pixel, 1 /* override-redirect: stays where it is put */,
                             XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                 XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                 XCB_EVENT_MASK_POINTER_MOTION};
  xcb_create_window(
      c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<int16_t>(std::atoi(argv[1])),
      static_cast<int16_t>(std::atoi(argv[2])), static_cast<uint16_t>(std::atoi(argv[3])),
      static_cast<uint16_t>(std::atoi(argv[4])), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
      values);
  xcb_map_window(c, w);
  xcb_flush(c);
  Keymap keymap;
  keymap.load(c);
  std::printf("ready\n");
  std::fflush(stdout);
  while (xcb_generic_event_t* raw = xcb_wait_for_event(c)) {
    std::unique_ptr<xcb_generic_event_t, Free> e(raw);
    switch (e->response_type & 0x7F) {
      case XCB_MAPPING_NOTIFY:
        keymap.load(c);
        break;
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE: {
        const auto* b = reinterpret_cast<const xcb_button_press_event_t*>(raw);
        const bool press = (e->response_type & 0x7F) == XCB_BUTTON_PRESS;
        // Focus follows the click, so keys typed afterwards reach this window.
        if (press) xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
        xcb_flush(c);
        std::printf("%s %d %d %d\n", press ? "press" : "release", b->detail, b->root_x, b->root_y);
        break;
      }
      case XCB_MOTION_NOTIFY: {
        const auto* m = reinterpret_cast<const xcb_motion_notify_event_t*>(raw);
        const auto now = std::chrono::duration<double, std::milli>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        std::printf("motion %d %d %.3f\n", m->root_x, m->root_y, now);
        break;
      }
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE: {
        const auto* k = reinterpret_cast<const xcb_key_press_event_t*>(raw);
        const bool press = (e->response_type & 0x7F) == XCB_KEY_PRESS;
        const xcb_keysym_t sym = keymap.sym(k->detail, (k->state & XCB_MOD_MASK_SHIFT) != 0);
        std::printf("%s %x\n", press ? "down" : "up", keymap.sym(k->detail, false));
        if (press)
          if (char32_t ch = to_char(sym)) std::printf("char %s\n", utf8(ch).c_str());
        break;
      }
    }
    std::fflush(stdout);
  }
  return 0;
}

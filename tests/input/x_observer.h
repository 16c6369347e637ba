#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veltra::testing {

/// Reads the key presses of its own window on a thread (see XObserver).
class KeyWatcher {
 public:
  explicit KeyWatcher(const xcb_screen_t& screen) : c_(xcb_connect(nullptr, nullptr)) {
    window_ = xcb_generate_id(c_.get());
    const uint32_t values[] = {XCB_EVENT_MASK_KEY_PRESS};
    xcb_create_window(c_.get(), XCB_COPY_FROM_PARENT, window_, screen.root, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.root_visual, XCB_CW_EVENT_MASK, values);
    xcb_map_window(c_.get(), window_);
    load_mapping();
    reader_ = std::thread([this] { read(); });
  }
  ~KeyWatcher() {
    send_marker(c_.get(), window_, kStop);
    reader_.join();
    xcb_destroy_window(c_.get(), window_);
    xcb_flush(c_.get());
  }

  static constexpr uint32_t kStop = 0xFFFFFFFF;

  /// Sends a marker to `window`: it arrives after every event generated before.
  static void send_marker(xcb_connection_t* c, xcb_window_t window, uint32_t value) {
    xcb_client_message_event_t marker{};
    marker.response_type = XCB_CLIENT_MESSAGE;
    marker.format = 32;
    marker.window = window;
    marker.data.data32[0] = value;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&marker));
    xcb_flush(c);
  }
  xcb_window_t window() const { return window_; }

  std::u32string take_until(uint32_t marker) {
    std::unique_lock lock(mu_);
    if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return marker_ >= marker; }))
      return U"<timeout>";
    return std::exchange(typed_, {});
  }

 private:
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  struct Close {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
  };

  static char32_t to_char(xcb_keysym_t sym) {
    if ((sym >= 0x20 && sym <= 0x7E) || (sym >= 0xA0 && sym <= 0xFF)) return sym;
    if (sym >= 0x01000000 && sym <= 0x0110FFFF) return sym - 0x01000000;
    if (sym == 0xFF0D) return U'\n';
    if (sym == 0x20AC) return U'€';
    return 0;  // modifiers and other function keys
  }

  void load_mapping() {
    const xcb_setup_t* setup = xcb_get_setup(c_.get());
    first_ = setup->min_keycode;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, Free> map(xcb_get_keyboard_mapping_reply(
        c_.get(), xcb_get_keyboard_mapping(c_.get(), first_, setup->max_keycode - first_ + 1),
        nullptr));
    if (!map) return;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
    per_ = map->keysyms_per_keycode;
    mapping_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(map.get()));
  }

  void read() {
    while (xcb_generic_event_t* raw = xcb_wait_for_event(c_.get())) {
      std::unique_ptr<xcb_generic_event_t, Free> e(raw);
      const int type = e->response_type & 0x7F;
      if (type == XCB_MAPPING_NOTIFY) {
        load_mapping();
      } else if (type == XCB_KEY_PRESS) {
        const auto* k = reinterpret_cast<const xcb_key_press_event_t*>(raw);
        const size_t row = static_cast<size_t>(k->detail - first_) * per_;
        if (row + 1 >= mapping_.size()) continue;
        const bool shifted = (k->state & XCB_MOD_MASK_SHIFT) && mapping_[row + 1] != 0;
        if (char32_t ch = to_char(mapping_[row + (shifted ? 1 : 0)])) {
          std::lock_guard lock(mu_);
          typed_.push_back(ch);
        }
      } else if (type == XCB_CLIENT_MESSAGE) {
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(raw);
        if (m->data.data32[0] == kStop) return;
        std::lock_guard lock(mu_);
        marker_ = m->data.data32[0];
        changed_.notify_all();
      }
    }
  }

  std::unique_ptr<xcb_connection_t, Close> c_;
  xcb_window_t window_ = 0;
  uint8_t first_ = 0;
  size_t per_ = 1;
  std::vector<xcb_keysym_t> mapping_;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::u32string typed_;
  uint32_t marker_ = 0;
};

/// A second X client that watches what the injector does: the pointer, the
/// keys held down, and the characters typed into a small window of its own.
class XObserver {
 public:
  XObserver() : c_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(c_.get())) return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_.get())).data;
  }
  ~XObserver() { watcher_.reset(); }

  bool ok() const { return screen_ != nullptr; }
  int width() const { return screen_->width_in_pixels; }
  int height() const { return screen_->height_in_pixels; }

  std::pair<int, int> pointer() {
    Reply<xcb_query_pointer_reply_t> r(
        xcb_query_pointer_reply(c_.get(), xcb_query_pointer(c_.get(), screen_->root), nullptr));
    return {r->root_x, r->root_y};
  }
  uint16_t button_mask() {
    Reply<xcb_query_pointer_reply_t> r(
        xcb_query_pointer_reply(c_.get(), xcb_query_pointer(c_.get(), screen_->root), nullptr));
    return r->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3);
  }
  /// Keycodes the server has down.
  std::vector<int> keys_down() {
    Reply<xcb_query_keymap_reply_t> r(
        xcb_query_keymap_reply(c_.get(), xcb_query_keymap(c_.get()), nullptr));
    std::vector<int> down;
    for (int i = 0; i < 256; ++i)
      if (r->keys[i / 8] & (1 << (i % 8))) down.push_back(i);
    return down;
  }

  /// Opens a window that has the keyboard focus and translates the keys
  /// pressed in it as they arrive, on a connection and thread of its own, the
  /// way a client does: with the keyboard mapping of the moment, fetched again
  /// on every mapping change (Shift picks the second symbol).
  void open_focused_window() {
    watcher_ = std::make_unique<KeyWatcher>(*screen_);
    xcb_set_input_focus(c_.get(), XCB_INPUT_FOCUS_POINTER_ROOT, watcher_->window(),
                        XCB_CURRENT_TIME);
    sync();
    typed();  // drop what came before
  }

  /// The characters typed into the window since the last call.
  std::u32string typed() {
    // The marker reaches the window after every key event generated so far.
    KeyWatcher::send_marker(c_.get(), watcher_->window(), ++markers_);
    return watcher_->take_until(markers_);
  }

 private:
  struct Free {
    void operator()(void* p) const { std::free(p); }
  };
  template <class T>
  using Reply = std::unique_ptr<T, Free>;
  struct Close {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
  };

  void sync() {
    std::free(xcb_get_input_focus_reply(c_.get(), xcb_get_input_focus(c_.get()), nullptr));
  }

  std::unique_ptr<xcb_connection_t, Close> c_;
  xcb_screen_t* screen_ = nullptr;
  std::unique_ptr<KeyWatcher> watcher_;
  uint32_t markers_ = 0;
};

}  // namespace veltra::testing

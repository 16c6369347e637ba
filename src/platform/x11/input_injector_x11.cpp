// Input injection on X11 through the XTEST extension.
//
// Positions are desktop coordinates, as the monitor list gives them: the
// primary monitor's top-left corner is (0,0), so a monitor left of it has a
// negative x. Pointer moves are absolute on the root window, at the desktop
// position plus the primary monitor's root origin. Keys are asked for as Windows
// virtual-key codes or characters and pressed as the keycodes that give the
// matching key symbols on the current core keyboard mapping. A symbol that the
// mapping lacks (a character of another language, a key the layout has not)
// is put on a spare keycode (one without any symbol) and typed from there;
// spare keycodes keep their symbols until needed for another one, and are
// emptied again when the injector ends.

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "common/utf8.h"
#include "platform/input_injector.h"
#include "platform/x11/input_keymap_x11.h"
#include "platform/x11/input_keysyms_x11.h"
#include "platform/x11/randr_layout.h"
#include "platform/x11/xcb_handles.h"

namespace veltra::platform {
namespace {

using x11::KeyboardMap;
using x11::SpareKeycodes;
using Clock = SpareKeycodes::Clock;

struct ConnectionCloser {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeDeleter>;

constexpr uint8_t kWheelUp = 4;
constexpr uint8_t kWheelDown = 5;
constexpr uint8_t kWheelLeft = 6;
constexpr uint8_t kWheelRight = 7;

uint8_t button_number(MouseButton b) {
  switch (b) {
    case MouseButton::kLeft:
      return 1;
    case MouseButton::kMiddle:
      return 2;
    case MouseButton::kRight:
      return 3;
  }
  return 1;
}

int16_t to_int16(int32_t v) {
  if (v < std::numeric_limits<int16_t>::min()) return std::numeric_limits<int16_t>::min();
  if (v > std::numeric_limits<int16_t>::max()) return std::numeric_limits<int16_t>::max();
  return static_cast<int16_t>(v);
}

// Shift, Control, Alt, Meta, Super, Hyper, AltGr and Mode_switch.
bool is_modifier_keysym(uint32_t keysym) {
  return (keysym >= 0xFFE1 && keysym <= 0xFFEE) || keysym == 0xFE03 || keysym == 0xFF7E;
}

class X11InputInjector final : public InputInjector {
 public:
  X11InputInjector(Connection connection, const xcb_screen_t& screen)
      : c_(std::move(connection)),
        screen_(screen),
        root_(screen.root),
        root_width_(screen.width_in_pixels),
        root_height_(screen.height_in_pixels) {}

  ~X11InputInjector() override {
    if (broken()) return;
    release_held();
    const std::vector<uint8_t> lent = spare_.lent();
    if (lent.empty()) return;
    std::this_thread::sleep_until(spare_.last_use() + SpareKeycodes::kReuseDelay);
    std::vector<xcb_void_cookie_t> pending;
    for (uint8_t keycode : lent) remap(keycode, x11::kNoSymbol, pending);
    (void)check(pending);
  }

  Status load_keyboard_map() {
    const xcb_setup_t* setup = xcb_get_setup(c_.get());
    const uint8_t first = setup->min_keycode;
    const uint8_t count = static_cast<uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    Reply<xcb_get_keyboard_mapping_reply_t> reply(xcb_get_keyboard_mapping_reply(
        c_.get(), xcb_get_keyboard_mapping(c_.get(), first, count), nullptr));
    if (!reply) return Status::failure("mappa della tastiera X non leggibile");
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    const int n = xcb_get_keyboard_mapping_keysyms_length(reply.get());
    map_ = KeyboardMap(first, reply->keysyms_per_keycode, std::vector<uint32_t>(syms, syms + n));
    spare_.reconcile(map_);
    return {};
  }

  Expected<Rect> primary_screen() override {
    using R = Expected<Rect>;
    if (broken()) return R::failure(kBroken);
    auto layout = x11::read_layout(c_.get(), screen_);
    if (!layout) return R::failure(layout.error());
    remember_origin(*layout);
    // The primary monitor, else the first one.
    const x11::RandrMonitor* chosen =
        layout->monitors.empty() ? nullptr : &layout->monitors.front();
    for (const auto& m : layout->monitors) {
      if (m.primary) {
        chosen = &m;
        break;
      }
    }
    if (chosen == nullptr) return Rect{0, 0, root_width_, root_height_};
    return Rect{chosen->root_x - layout->origin_x, chosen->root_y - layout->origin_y,
                static_cast<int32_t>(chosen->width), static_cast<int32_t>(chosen->height)};
  }

  Status move_to(int32_t x, int32_t y) override {
    if (broken()) return Status::failure(kBroken);
    refresh_origin();
    const int64_t root_x = int64_t{x} + origin_x_;
    const int64_t root_y = int64_t{y} + origin_y_;
    std::vector<xcb_void_cookie_t> pending{
        xcb_test_fake_input_checked(c_.get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                                    to_int16(clamp32(root_x)), to_int16(clamp32(root_y)), 0)};
    return check(pending);
  }

  Status button(MouseButton b, bool down) override {
    if (broken()) return Status::failure(kBroken);
    const uint8_t number = button_number(b);
    std::vector<xcb_void_cookie_t> pending{
        fake(down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, number)};
    if (down)
      held_buttons_.insert(number);
    else
      held_buttons_.erase(number);
    return check(pending);
  }

  Status scroll(WheelAxis axis, int32_t steps) override {
    if (broken()) return Status::failure(kBroken);
    const uint8_t number = axis == WheelAxis::kVertical ? (steps > 0 ? kWheelDown : kWheelUp)
                                                        : (steps > 0 ? kWheelRight : kWheelLeft);
    std::vector<xcb_void_cookie_t> pending;
    for (int64_t i = 0; i < std::abs(static_cast<int64_t>(steps)); ++i) {
      pending.push_back(fake(XCB_BUTTON_PRESS, number));
      pending.push_back(fake(XCB_BUTTON_RELEASE, number));
    }
    return check(pending);
  }

  Status virtual_key(uint16_t code, bool down) override {
    if (broken()) return Status::failure(kBroken);
    take_notifications();
    const auto keysyms = x11::keysyms_for_virtual_key(code);
    if (keysyms.empty())
      return Status::failure(fmt::format("tasto virtuale 0x{:02X} sconosciuto", code));
    for (uint32_t keysym : keysyms)
      if (auto key = map_.find(keysym)) return press(key->keycode, down);
    return press_spare(keysyms.front(), down);
  }

  Status character_key(char32_t ch, bool down) override {
    if (broken()) return Status::failure(kBroken);
    take_notifications();
    if (auto key = map_.find_char(ch)) return press(key->keycode, down);
    return press_spare(x11::keysym_for_char(ch), down);
  }

  Status type_text(std::string_view text) override {
    if (broken()) return Status::failure(kBroken);
    const auto chars = utf8::decode(text);
    if (!chars) return Status::failure("testo non in UTF-8 valido");
    take_notifications();

    // Modifiers this injector holds would change what the keys type: lift
    // them for the batch and put them back after it.
    std::vector<uint8_t> lifted;
    for (uint8_t keycode : held_keys_)
      if (is_modifier_keysym(map_.first_keysym(keycode))) lifted.push_back(keycode);
    const auto shift = map_.find(x11::kShiftL);

    std::vector<xcb_void_cookie_t> pending;
    std::set<uint8_t> batch;  // keycodes this batch types: not to be lent to others
    for (uint8_t keycode : lifted) pending.push_back(fake(XCB_KEY_RELEASE, keycode));
    for (char32_t ch : *chars) {
      auto key = map_.find_char(ch);
      if (key && key->shifted && !shift) key.reset();
      if (!key) {
        const uint32_t keysym = x11::keysym_for_char(ch);
        auto slot = lend(keysym, batch, pending);
        if (!slot) {
          // Every spare keycode is in this batch: send what is ready, then go on.
          if (Status s = finish_batch(batch, pending); !s) return s;
          batch.clear();
          slot = lend(keysym, batch, pending);
          if (!slot) return Status::failure("nessun keycode libero per il carattere");
        }
        key = KeyboardMap::Key{*slot, false};
      }
      batch.insert(key->keycode);
      if (key->shifted) pending.push_back(fake(XCB_KEY_PRESS, shift->keycode));
      pending.push_back(fake(XCB_KEY_PRESS, key->keycode));
      pending.push_back(fake(XCB_KEY_RELEASE, key->keycode));
      if (key->shifted) pending.push_back(fake(XCB_KEY_RELEASE, shift->keycode));
    }
    for (uint8_t keycode : lifted) pending.push_back(fake(XCB_KEY_PRESS, keycode));
    return finish_batch(batch, pending);
  }

  void release_held() override {
    if (broken()) return;
    std::vector<xcb_void_cookie_t> pending;
    for (uint8_t number : held_buttons_) pending.push_back(fake(XCB_BUTTON_RELEASE, number));
    for (uint8_t keycode : held_keys_) pending.push_back(fake(XCB_KEY_RELEASE, keycode));
    held_buttons_.clear();
    held_keys_.clear();
    (void)check(pending);
  }

 private:
  static constexpr const char* kBroken = "connessione al server X interrotta";

  bool broken() const { return xcb_connection_has_error(c_.get()) != 0; }

  xcb_void_cookie_t fake(uint8_t type, uint8_t detail) {
    return xcb_test_fake_input_checked(c_.get(), type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }

  // Waits for the server's verdict on every request (one round trip).
  Status check(std::vector<xcb_void_cookie_t>& pending) {
    Status result;
    for (const xcb_void_cookie_t& cookie : pending) {
      Reply<xcb_generic_error_t> error(xcb_request_check(c_.get(), cookie));
      if (error && result)
        result = Status::failure(
            fmt::format("il server X ha rifiutato l'evento (errore {})", error->error_code));
    }
    pending.clear();
    if (result && broken()) return Status::failure(kBroken);
    return result;
  }

  Status finish_batch(const std::set<uint8_t>& batch, std::vector<xcb_void_cookie_t>& pending) {
    Status s = check(pending);
    const auto now = Clock::now();
    for (uint8_t keycode : batch) spare_.used(keycode, now);
    return s;
  }

  Status press(uint8_t keycode, bool down) {
    std::vector<xcb_void_cookie_t> pending{fake(down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode)};
    if (down)
      held_keys_.insert(keycode);
    else
      held_keys_.erase(keycode);
    Status s = check(pending);
    spare_.used(keycode, Clock::now());
    return s;
  }

  // A key symbol that the mapping lacks, pressed on a spare keycode. A release
  // of a symbol that has none was never pressed: nothing to do.
  Status press_spare(uint32_t keysym, bool down) {
    if (!down) {
      if (auto keycode = spare_.find(keysym)) return press(*keycode, false);
      return {};
    }
    std::vector<xcb_void_cookie_t> pending;
    const auto slot = lend(keysym, {}, pending);
    if (!slot) return Status::failure("nessun keycode libero per il tasto");
    if (Status s = check(pending); !s) return s;
    return press(*slot, true);
  }

  // A spare keycode for `keysym`, remapped if needed (the request joins
  // `pending`), never one in `batch` or held down.
  std::optional<uint8_t> lend(uint32_t keysym, const std::set<uint8_t>& batch,
                              std::vector<xcb_void_cookie_t>& pending) {
    const auto claim = spare_.claim(keysym, [&](uint8_t keycode) {
      return batch.contains(keycode) || held_keys_.contains(keycode);
    });
    if (!claim) return std::nullopt;
    if (claim->remap) {
      std::this_thread::sleep_until(claim->not_before);
      remap(claim->keycode, keysym, pending);
    }
    return claim->keycode;
  }

  void remap(uint8_t keycode, uint32_t keysym, std::vector<xcb_void_cookie_t>& pending) {
    const std::vector<uint32_t> row = map_.row_for(keysym);
    pending.push_back(xcb_change_keyboard_mapping_checked(
        c_.get(), 1, keycode, static_cast<uint8_t>(row.size()), row.data()));
    map_.assign(keycode, keysym);
  }

  // Picks up keyboard-mapping changes (a layout switch, or our own remaps).
  void take_notifications() {
    bool changed = false;
    while (xcb_generic_event_t* raw = xcb_poll_for_event(c_.get())) {
      Reply<xcb_generic_event_t> event(raw);
      if ((event->response_type & 0x7F) == XCB_MAPPING_NOTIFY) {
        const auto* mapping = reinterpret_cast<const xcb_mapping_notify_event_t*>(raw);
        changed = changed || mapping->request == XCB_MAPPING_KEYBOARD;
      }
    }
    if (changed) (void)load_keyboard_map();
  }

  static int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
  }

  void remember_origin(const x11::DesktopLayout& layout) {
    origin_x_ = layout.origin_x;
    origin_y_ = layout.origin_y;
    origin_read_ = Clock::now();
  }

  // The layout changes rarely; it is read again at most once a second so a
  // stream of moves costs no extra round trips.
  void refresh_origin() {
    if (origin_read_ && Clock::now() - *origin_read_ < std::chrono::seconds(1)) return;
    if (auto layout = x11::read_layout(c_.get(), screen_)) remember_origin(*layout);
  }

  Connection c_;
  xcb_screen_t screen_;
  xcb_window_t root_;
  int32_t root_width_;
  int32_t root_height_;
  KeyboardMap map_;
  int32_t origin_x_ = 0;
  int32_t origin_y_ = 0;
  std::optional<Clock::time_point> origin_read_;
  SpareKeycodes spare_;
  std::set<uint8_t> held_keys_;
  std::set<uint8_t> held_buttons_;
};

}  // namespace

Expected<std::unique_ptr<InputInjector>> InputInjector::Create() {
  using R = Expected<std::unique_ptr<InputInjector>>;
  int screen_number = 0;
  Connection c(x11::open_connection(nullptr, &screen_number));
  if (xcb_connection_has_error(c.get())) {
    const char* display = std::getenv("DISPLAY");
    return R::failure(
        fmt::format("impossibile aprire il display X \"{}\"", display ? display : ""));
  }
  const xcb_query_extension_reply_t* xtest = xcb_get_extension_data(c.get(), &xcb_test_id);
  if (!xtest || !xtest->present) return R::failure("il server X non offre l'estensione XTEST");

  auto it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return R::failure("schermo X non trovato");
  const xcb_screen_t screen = *it.data;

  auto injector = std::make_unique<X11InputInjector>(std::move(c), screen);
  if (Status s = injector->load_keyboard_map(); !s) return R::failure(s.error());
  return std::unique_ptr<InputInjector>(std::move(injector));
}

}  // namespace veltra::platform

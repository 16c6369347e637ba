// Input injection on Windows through SendInput.
//
// Positions are virtual-desktop pixels (the primary monitor's top-left corner
// at 0,0); a move is one absolute input over the whole virtual desktop,
// aimed at the centre of the target pixel in Windows' 0..65535 units, so it
// lands on that pixel whatever the size of the desktop. Named keys carry
// their scan codes and extended flags; a character key is the virtual key
// that the foreground window's keyboard layout assigns to it, or a Unicode
// keyboard event when that layout cannot produce it without AltGr. Text is
// one batch of Unicode keyboard events.
//
// Key and button state on Windows is one for the whole system: a release acts
// whoever pressed the key, a lone release of Alt or the Windows key may open
// a menu, and a lone right-button release reaches the window under the
// pointer, whose default handling opens its context menu. So a release is
// sent only for a button or key that this injector pressed and has not
// released since; the safety reset's sweep sends nothing for anything else:
// what the user holds stays held, and no stray release opens a menu. The
// system's key state (GetAsyncKeyState) does not decide: the window that got
// the injected press needs its release even where that state says the key is
// up (the user pressed and released it meanwhile, or Wine took the state
// back from X).

#include <windows.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/absolute_axis.h"
#include "common/utf8.h"
#include "platform/input_injector.h"
#include "platform/win32/input_keys_win32.h"

namespace veltra::platform {
namespace {

using win32::KeyStroke;

constexpr int32_t kWheelDelta = WHEEL_DELTA;  // 120 per notch
// Pressed and released before a held Alt or Windows key is lifted, so that
// lifting it alone does not open a menu. The code is unassigned.
constexpr uint16_t kMenuMaskKey = 0xE8;

INPUT mouse_input(LONG dx, LONG dy, DWORD data, DWORD flags) {
  INPUT in{};
  in.type = INPUT_MOUSE;
  in.mi.dx = dx;
  in.mi.dy = dy;
  in.mi.mouseData = data;
  in.mi.dwFlags = flags;
  return in;
}

INPUT key_input(const KeyStroke& k, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = k.vk;
  in.ki.wScan = k.scan;
  in.ki.dwFlags = (k.extended ? KEYEVENTF_EXTENDEDKEY : 0) | (down ? 0 : KEYEVENTF_KEYUP);
  return in;
}

INPUT unicode_input(wchar_t unit, bool down) {
  INPUT in{};
  in.type = INPUT_KEYBOARD;
  in.ki.wScan = unit;
  in.ki.dwFlags = KEYEVENTF_UNICODE | (down ? 0 : KEYEVENTF_KEYUP);
  return in;
}

// UTF-16 units of one code point.
std::wstring utf16_units(char32_t ch) {
  if (ch < 0x10000) return std::wstring(1, static_cast<wchar_t>(ch));
  const char32_t v = ch - 0x10000;
  return {static_cast<wchar_t>(0xD800 + (v >> 10)), static_cast<wchar_t>(0xDC00 + (v & 0x3FF))};
}

DWORD button_flag(MouseButton b, bool down) {
  switch (b) {
    case MouseButton::kLeft:
      return down ? MOUSEEVENTF_LEFTDOWN : MOUSEEVENTF_LEFTUP;
    case MouseButton::kMiddle:
      return down ? MOUSEEVENTF_MIDDLEDOWN : MOUSEEVENTF_MIDDLEUP;
    case MouseButton::kRight:
      return down ? MOUSEEVENTF_RIGHTDOWN : MOUSEEVENTF_RIGHTUP;
  }
  return 0;
}

// The keyboard layout of the thread that owns the foreground window (this
// thread's when no window has the focus).
HKL foreground_layout() {
  const DWORD thread = GetWindowThreadProcessId(GetForegroundWindow(), nullptr);
  return GetKeyboardLayout(thread);
}

// How a character key is pressed: a virtual key of the layout, or the
// character itself as a Unicode keyboard event.
struct CharacterKey {
  bool unicode = false;
  KeyStroke stroke;  // when !unicode
  char32_t ch = 0;   // when unicode
};

CharacterKey character_key_for(char32_t ch) {
  const bool bmp = ch < 0x10000 && (ch < 0xD800 || ch > 0xDFFF);
  if (bmp) {
    const HKL layout = foreground_layout();
    const SHORT scan = VkKeyScanExW(static_cast<wchar_t>(ch), layout);
    const BYTE vk = LOBYTE(scan);
    const BYTE shift_state = HIBYTE(scan);
    // Shift-level characters are pressed as their key without Shift; a key
    // that needs Control or Alt (AltGr) would type something else.
    if (scan != -1 && vk != 0xFF && (shift_state & 0x06) == 0) {
      const UINT code = MapVirtualKeyExW(vk, MAPVK_VK_TO_VSC, layout);
      return {false, KeyStroke{vk, static_cast<uint16_t>(code & 0xFF), false}, 0};
    }
  }
  return {true, {}, ch};
}

void append_character_key(std::vector<INPUT>& inputs, const CharacterKey& key, bool down) {
  if (!key.unicode) {
    inputs.push_back(key_input(key.stroke, down));
    return;
  }
  for (wchar_t unit : utf16_units(key.ch)) inputs.push_back(unicode_input(unit, down));
}

KeyStroke stroke_for_virtual_key(uint16_t code) {
  if (auto named = win32::named_key_stroke(code)) return *named;
  const UINT scan = MapVirtualKeyW(code, MAPVK_VK_TO_VSC_EX);
  return {code, static_cast<uint16_t>(scan & 0xFF), (scan & 0xFF00) == 0xE000};
}

class Win32InputInjector final : public InputInjector {
 public:
  ~Win32InputInjector() override { release_held(); }

  Expected<Rect> primary_screen() override {
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    if (width <= 0 || height <= 0)
      return Expected<Rect>::failure("le dimensioni dello schermo principale non sono disponibili");
    return Rect{0, 0, width, height};
  }

  Status move_to(int32_t x, int32_t y) override {
    const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN);
    const int vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN);
    const int vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
    const INPUT in = mouse_input(absolute_from_pixel(x, vx, vw), absolute_from_pixel(y, vy, vh), 0,
                                 MOUSEEVENTF_MOVE | MOUSEEVENTF_VIRTUALDESK | MOUSEEVENTF_ABSOLUTE);
    return send({in});
  }

  Status button(MouseButton b, bool down) override {
    if (down)
      held_buttons_.insert(b);
    else if (held_buttons_.erase(b) == 0)
      return {};  // not pressed here: a lone release would reach the window below
    return send({mouse_input(0, 0, 0, button_flag(b, down))});
  }

  Status scroll(WheelAxis axis, int32_t steps) override {
    constexpr int32_t kMaxSteps = std::numeric_limits<int32_t>::max() / kWheelDelta;
    const int32_t n = std::clamp(steps, -kMaxSteps, kMaxSteps);
    // The vertical wheel turns away from the user for positive deltas.
    const bool vertical = axis == WheelAxis::kVertical;
    const int32_t delta = vertical ? -kWheelDelta * n : kWheelDelta * n;
    return send({mouse_input(0, 0, static_cast<DWORD>(delta),
                             vertical ? MOUSEEVENTF_WHEEL : MOUSEEVENTF_HWHEEL)});
  }

  Status virtual_key(uint16_t code, bool down) override {
    const KeyStroke stroke = stroke_for_virtual_key(code);
    if (down) {
      held_keys_[code] = stroke;
    } else if (held_keys_.erase(code) == 0) {
      return {};  // not pressed here: nothing of this injector's to release
    }
    return send({key_input(stroke, down)});
  }

  Status character_key(char32_t ch, bool down) override {
    CharacterKey key;
    const auto held = held_chars_.find(ch);
    if (!down) {
      if (held == held_chars_.end()) return {};  // not pressed here
      key = held->second;  // released the way it was pressed, whatever the layout now
      held_chars_.erase(held);
    } else {
      key = character_key_for(ch);
      held_chars_[ch] = key;
    }
    std::vector<INPUT> inputs;
    append_character_key(inputs, key, down);
    return send(std::move(inputs));
  }

  Status type_text(std::string_view utf8) override {
    const auto chars = utf8::decode(utf8);
    if (!chars) return Status::failure("testo non in UTF-8 valido");

    // Modifiers this injector holds would turn the characters into shortcuts:
    // they are lifted for the batch and pressed again after it.
    std::vector<KeyStroke> lifted;
    bool masks_menu = false;
    for (const auto& [code, stroke] : held_keys_) {
      if (!win32::is_modifier_key(code)) continue;
      lifted.push_back(stroke);
      masks_menu = masks_menu || win32::opens_menu_alone(code);
    }
    std::vector<INPUT> inputs;
    if (masks_menu) {
      const KeyStroke mask{kMenuMaskKey, 0, false};
      inputs.push_back(key_input(mask, true));
      inputs.push_back(key_input(mask, false));
    }
    for (const KeyStroke& k : lifted) inputs.push_back(key_input(k, false));
    for (char32_t ch : *chars) {
      for (wchar_t unit : utf16_units(ch)) {
        inputs.push_back(unicode_input(unit, true));
        inputs.push_back(unicode_input(unit, false));
      }
    }
    for (const KeyStroke& k : lifted) inputs.push_back(key_input(k, true));
    return send(std::move(inputs));
  }

  void release_held() override {
    std::vector<INPUT> inputs;
    for (MouseButton b : held_buttons_)
      inputs.push_back(mouse_input(0, 0, 0, button_flag(b, false)));
    for (const auto& [code, stroke] : held_keys_) inputs.push_back(key_input(stroke, false));
    for (const auto& [ch, key] : held_chars_) append_character_key(inputs, key, false);
    held_buttons_.clear();
    held_keys_.clear();
    held_chars_.clear();
    if (!inputs.empty()) (void)send(std::move(inputs));
  }

 private:
  static Status send(std::vector<INPUT> inputs) {
    const UINT count = static_cast<UINT>(inputs.size());
    const UINT sent = SendInput(count, inputs.data(), sizeof(INPUT));
    if (sent == count) return {};
    if (count == 1) return Status::failure("SendInput non ha inviato l'evento");
    return Status::failure(fmt::format("SendInput ha inviato {} eventi su {}", sent, count));
  }

  std::set<MouseButton> held_buttons_;
  std::map<uint16_t, KeyStroke> held_keys_;
  std::map<char32_t, CharacterKey> held_chars_;
};

}  // namespace

Expected<std::unique_ptr<InputInjector>> InputInjector::Create() {
  return std::unique_ptr<InputInjector>(std::make_unique<Win32InputInjector>());
}

}  // namespace veltra::platform

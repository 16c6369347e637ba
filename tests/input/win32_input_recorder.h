#pragma once

// A Windows test window that records the input messages it receives, as
// short texts ("keydown 0x0D scan 0x1C", "char è", "lbuttondown 10,20",
// "wheel -240"). Created, pumped and read on the test's thread.

#include <windows.h>
#include <windowsx.h>

#include <cstdio>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace veltra::testing {

class InputRecorder {
 public:
  /// A window at `area` (screen pixels), brought to the foreground.
  explicit InputRecorder(RECT area) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &InputRecorder::procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VeltraInputRecorder";
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    RegisterClassW(&wc);  // fails harmlessly when already registered
    hwnd_ = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, L"registratore di input", WS_POPUP,
                            area.left, area.top, area.right - area.left, area.bottom - area.top,
                            nullptr, nullptr, wc.hInstance, this);
    if (!hwnd_) return;
    ShowWindow(hwnd_, SW_SHOW);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      SetForegroundWindow(hwnd_);
      SetFocus(hwnd_);
      pump();
      if (GetForegroundWindow() == hwnd_ && GetFocus() == hwnd_) {
        focused_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    take();
  }
  ~InputRecorder() {
    if (hwnd_) DestroyWindow(hwnd_);
    pump();
  }
  InputRecorder(const InputRecorder&) = delete;
  InputRecorder& operator=(const InputRecorder&) = delete;

  /// True when the window exists and has the keyboard focus.
  bool ready() const { return hwnd_ != nullptr && focused_; }
  HWND window() const { return hwnd_; }

  /// Everything received since the last call.
  std::vector<std::string> take() {
    deliver();
    typed_.clear();
    return std::exchange(received_, {});
  }

  /// Only the characters (UTF-16 units) received since the last call.
  std::wstring typed() {
    deliver();
    received_.clear();
    return std::exchange(typed_, {});
  }

 private:
  static constexpr wchar_t kMarker = 0xE000;  // a private-use character

  // Types a marker character and pumps the queue until it arrives, so all
  // input injected before has been delivered.
  void deliver() {
    if (!hwnd_) return;
    INPUT marker[2]{};
    for (int i = 0; i < 2; ++i) {
      marker[i].type = INPUT_KEYBOARD;
      marker[i].ki.wScan = kMarker;
      marker[i].ki.dwFlags = KEYEVENTF_UNICODE | (i ? KEYEVENTF_KEYUP : 0);
    }
    marker_seen_ = false;
    if (SendInput(2, marker, sizeof(INPUT)) == 2) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!marker_seen_ && std::chrono::steady_clock::now() < deadline) {
        pump();
        if (!marker_seen_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    if (!marker_seen_) received_.push_back("<marker missing>");
  }

  static void pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  static std::string hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02X", v);
    return buf;
  }

  static std::string utf8(wchar_t unit) {
    char buf[8];
    const int n = WideCharToMultiByte(CP_UTF8, 0, &unit, 1, buf, sizeof buf, nullptr, nullptr);
    return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
  }

  static LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(l);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<InputRecorder*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && self->record(msg, w, l)) return 0;
    return DefWindowProcW(hwnd, msg, w, l);
  }

  // True when the message is fully handled here (kept from DefWindowProc, so
  // Alt and F10 do not enter menu mode).
  bool record(UINT msg, WPARAM w, LPARAM l) {
    const auto key = [&](const char* what) {
      const unsigned scan = (l >> 16) & 0xFF;
      const bool extended = (l >> 24) & 1;
      if (w == VK_PACKET) return;  // the Unicode events' own key messages
      received_.push_back(std::string(what) + " " + hex(static_cast<unsigned>(w)) + " scan " +
                          hex(scan) + (extended ? " ext" : ""));
    };
    const auto at = [&](const char* what) {
      received_.push_back(std::string(what) + " " + std::to_string(GET_X_LPARAM(l)) + "," +
                          std::to_string(GET_Y_LPARAM(l)));
    };
    switch (msg) {
      case WM_KEYDOWN:
        key("keydown");
        return true;
      case WM_KEYUP:
        key("keyup");
        return true;
      case WM_SYSKEYDOWN:
        key("syskeydown");
        return true;
      case WM_SYSKEYUP:
        key("syskeyup");
        return true;
      case WM_CHAR:
      case WM_SYSCHAR:
        if (w == kMarker) {
          marker_seen_ = true;
        } else {
          typed_.push_back(static_cast<wchar_t>(w));
          received_.push_back(std::string(msg == WM_CHAR ? "char " : "syschar ") +
                              utf8(static_cast<wchar_t>(w)));
        }
        return true;
      case WM_LBUTTONDOWN:
        at("lbuttondown");
        return true;
      case WM_LBUTTONUP:
        at("lbuttonup");
        return true;
      case WM_MBUTTONDOWN:
        at("mbuttondown");
        return true;
      case WM_MBUTTONUP:
        at("mbuttonup");
        return true;
      case WM_RBUTTONDOWN:
        at("rbuttondown");
        return true;
      case WM_RBUTTONUP:
        // Left to DefWindowProc too, as an ordinary window does: it answers
        // with WM_CONTEXTMENU.
        at("rbuttonup");
        return false;
      case WM_CONTEXTMENU:
        at("contextmenu");  // screen coordinates
        return true;
      case WM_MOUSEWHEEL:
        received_.push_back("wheel " + std::to_string(GET_WHEEL_DELTA_WPARAM(w)));
        return true;
      case WM_MOUSEHWHEEL:
        received_.push_back("hwheel " + std::to_string(GET_WHEEL_DELTA_WPARAM(w)));
        return true;
      default:
        return false;
    }
  }

  HWND hwnd_ = nullptr;
  bool focused_ = false;
  bool marker_seen_ = false;
  std::vector<std::string> received_;
  std::wstring typed_;
};

}  // namespace veltra::testing

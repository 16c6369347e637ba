// Local input on Windows through low-level mouse and keyboard hooks, installed
// on the watcher's own thread and run by its message loop (wait_local). Input
// flagged as injected (SendInput: this host's own, or another program's) is
// not the person at the machine; everything else is. Pointer moves, button
// presses, wheel notches and key presses count; releases do not.

#include <windows.h>

#include <fmt/format.h>

#include <algorithm>

#include "platform/local_input.h"

namespace veltra::platform {
namespace {

// Set by the hooks of this thread, read and cleared by its wait_local(). The
// hooks run on the thread that installed them, inside its message retrieval.
thread_local bool t_local_seen = false;

LRESULT CALLBACK mouse_hook(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION) {
    const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
    const bool counts = message == WM_MOUSEMOVE || message == WM_LBUTTONDOWN ||
                        message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN ||
                        message == WM_XBUTTONDOWN || message == WM_MOUSEWHEEL ||
                        message == WM_MOUSEHWHEEL;
    if (counts && (info->flags & LLMHF_INJECTED) == 0) t_local_seen = true;
  }
  return CallNextHookEx(nullptr, code, message, data);
}

LRESULT CALLBACK keyboard_hook(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION) {
    const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    const bool press = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    if (press && (info->flags & LLKHF_INJECTED) == 0) t_local_seen = true;
  }
  return CallNextHookEx(nullptr, code, message, data);
}

class Win32LocalInputWatch final : public LocalInputWatch {
 public:
  Win32LocalInputWatch(HHOOK mouse, HHOOK keyboard) : mouse_(mouse), keyboard_(keyboard) {}
  ~Win32LocalInputWatch() override {
    UnhookWindowsHookEx(mouse_);
    UnhookWindowsHookEx(keyboard_);
  }

  Wait wait_local(std::chrono::milliseconds timeout) override {
    const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
    for (;;) {
      // Retrieving messages is what runs the hooks.
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) return Wait::kBroken;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      if (t_local_seen) {
        t_local_seen = false;
        return Wait::kLocal;
      }
      const ULONGLONG now = GetTickCount64();
      if (now >= deadline) return Wait::kTimeout;
      MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(deadline - now), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
    }
  }

 private:
  HHOOK mouse_;
  HHOOK keyboard_;
};

}  // namespace

Expected<std::unique_ptr<LocalInputWatch>> LocalInputWatch::Create() {
  using R = Expected<std::unique_ptr<LocalInputWatch>>;
  const HINSTANCE module = GetModuleHandleW(nullptr);
  HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, mouse_hook, module, 0);
  if (!mouse)
    return R::failure(fmt::format("hook del mouse non installato (errore {})", GetLastError()));
  HHOOK keyboard = SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook, module, 0);
  if (!keyboard) {
    const DWORD error = GetLastError();
    UnhookWindowsHookEx(mouse);
    return R::failure(fmt::format("hook della tastiera non installato (errore {})", error));
  }
  t_local_seen = false;
  return std::unique_ptr<LocalInputWatch>(std::make_unique<Win32LocalInputWatch>(mouse, keyboard));
}

}  // namespace veltra::platform

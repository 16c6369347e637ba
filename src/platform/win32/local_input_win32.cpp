// Local input on Windows through low-level mouse and keyboard hooks. Input
// flagged as injected (SendInput: this host's own, or another program's) is
// not the person at the machine; everything else is. Pointer moves, button
// presses, wheel notches and key presses count; releases do not.
//
// Windows calls a low-level hook inside the message retrieval of the thread
// that installed it, and every input event of the desktop waits for the
// answer; a hook that keeps it waiting past the system's timeout is removed
// without notice. So the hooks live on a thread of their own that does
// nothing else: each hook notes the event (the watch's `note`, then a signal
// to wait_local) and answers at once; the thread otherwise only retrieves
// messages. Everything slow happens on the watcher's thread.

#include <windows.h>

#include <fmt/format.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/local_input.h"

namespace veltra::platform {
namespace {

// What the hooks of the hook thread report to.
struct HookTarget {
  LocalInputWatch::Note note;
  HANDLE seen = nullptr;  // auto-reset event: local input since the last wait
};

// The hook thread's target; set on that thread before its hooks exist.
thread_local const HookTarget* t_target = nullptr;

void local_event() {
  const HookTarget* target = t_target;
  if (!target) return;
  if (target->note) target->note(std::chrono::steady_clock::now());
  SetEvent(target->seen);
}

LRESULT CALLBACK mouse_hook(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION) {
    const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
    const bool counts = message == WM_MOUSEMOVE || message == WM_LBUTTONDOWN ||
                        message == WM_RBUTTONDOWN || message == WM_MBUTTONDOWN ||
                        message == WM_XBUTTONDOWN || message == WM_MOUSEWHEEL ||
                        message == WM_MOUSEHWHEEL;
    if (counts && (info->flags & LLMHF_INJECTED) == 0) local_event();
  }
  return CallNextHookEx(nullptr, code, message, data);
}

LRESULT CALLBACK keyboard_hook(int code, WPARAM message, LPARAM data) {
  if (code == HC_ACTION) {
    const auto* info = reinterpret_cast<const KBDLLHOOKSTRUCT*>(data);
    const bool press = message == WM_KEYDOWN || message == WM_SYSKEYDOWN;
    if (press && (info->flags & LLKHF_INJECTED) == 0) local_event();
  }
  return CallNextHookEx(nullptr, code, message, data);
}

class Win32LocalInputWatch final : public LocalInputWatch {
 public:
  explicit Win32LocalInputWatch(Note note) {
    target_.note = std::move(note);
    target_.seen = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    started_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~Win32LocalInputWatch() override {
    if (thread_.joinable()) {
      PostThreadMessageW(thread_id_.load(), WM_QUIT, 0, 0);
      thread_.join();
    }
    if (target_.seen) CloseHandle(target_.seen);
    if (started_) CloseHandle(started_);
  }
  Win32LocalInputWatch(const Win32LocalInputWatch&) = delete;
  Win32LocalInputWatch& operator=(const Win32LocalInputWatch&) = delete;

  // Starts the hook thread; empty once its hooks are in place, else why not.
  std::string start() {
    if (!target_.seen || !started_)
      return fmt::format("evento non creato (errore {})", GetLastError());
    thread_ = std::thread([this] { run_hooks(); });
    WaitForSingleObject(started_, INFINITE);
    if (!failure_.empty()) {
      thread_.join();
      return failure_;
    }
    return {};
  }

  Wait wait_local(std::chrono::milliseconds timeout) override {
    if (ended_.load()) return Wait::kBroken;
    const DWORD waited = WaitForSingleObject(target_.seen, static_cast<DWORD>(timeout.count()));
    if (ended_.load()) return Wait::kBroken;
    return waited == WAIT_OBJECT_0 ? Wait::kLocal : Wait::kTimeout;
  }

 private:
  // The hook thread: installs the hooks, then only retrieves messages (which
  // is what runs them) until told to quit.
  void run_hooks() {
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the thread's message queue, for WM_QUIT
    thread_id_ = GetCurrentThreadId();
    t_target = &target_;
    const HINSTANCE module = GetModuleHandleW(nullptr);
    HHOOK mouse = SetWindowsHookExW(WH_MOUSE_LL, mouse_hook, module, 0);
    HHOOK keyboard = mouse ? SetWindowsHookExW(WH_KEYBOARD_LL, keyboard_hook, module, 0) : nullptr;
    if (!mouse || !keyboard) {
      const DWORD error = GetLastError();
      failure_ = mouse ? fmt::format("hook della tastiera non installato (errore {})", error)
                       : fmt::format("hook del mouse non installato (errore {})", error);
      if (mouse) UnhookWindowsHookEx(mouse);
      SetEvent(started_);
      return;
    }
    SetEvent(started_);
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    UnhookWindowsHookEx(keyboard);
    UnhookWindowsHookEx(mouse);
    t_target = nullptr;
    ended_ = true;
    SetEvent(target_.seen);  // wakes a waiting wait_local, which answers kBroken
  }

  HookTarget target_;
  HANDLE started_ = nullptr;
  std::string failure_;  // written by the hook thread before `started_` is set
  std::atomic<DWORD> thread_id_{0};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace

Expected<std::unique_ptr<LocalInputWatch>> LocalInputWatch::Create(Note note) {
  using R = Expected<std::unique_ptr<LocalInputWatch>>;
  auto watch = std::make_unique<Win32LocalInputWatch>(std::move(note));
  if (std::string failure = watch->start(); !failure.empty()) return R::failure(failure);
  return std::unique_ptr<LocalInputWatch>(std::move(watch));
}

}  // namespace veltra::platform

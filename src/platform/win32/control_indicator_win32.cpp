// The control bar on Windows: a topmost tool window (no taskbar button, no
// caption, not in Alt+Tab) that is never activated, so the keyboard focus stays
// where the user left it. Where the system has it (Windows 10 2004 and later),
// the window is excluded from screen capture, so neither the host's own
// capture nor the browser's puts it into the operator's video; elsewhere (older
// systems, Wine) it is simply captured.
//
// Clicks: while the bar is shown, a low-level mouse hook on its thread swallows left-button
// presses flagged as injected (SendInput: this host's own, or another
// program's) that land on the bar, and the releases that belong to them. So
// only the person at the machine can press the button. An injected release
// whose press went elsewhere passes: the window it belongs to gets it, and the
// bar, not armed by a press of its own, ignores it.
//
// The window, the hook and the message loop live on the bar's own thread;
// show() and hide() post to it.

#include <windows.h>

#include <algorithm>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/control_indicator.h"
#include "platform/win32/win32_text.h"

#ifndef WDA_EXCLUDEFROMCAPTURE
#define WDA_EXCLUDEFROMCAPTURE 0x00000011
#endif

namespace veltra::platform {
namespace {

constexpr wchar_t kClassName[] = L"VeltraBarraControllo";
constexpr UINT kApply = WM_APP + 1;
constexpr UINT_PTR kTopmostTimer = 1;
constexpr UINT kTopmostMs = 2000;
constexpr COLORREF kBackground = RGB(0xB3, 0x26, 0x1E);
constexpr COLORREF kText = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kButton = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kButtonText = RGB(0x8C, 0x1D, 0x18);
constexpr int kPad = 10;

class Win32ControlIndicator;

// The bar of this thread, for the hook (hooks run on the installing thread).
thread_local Win32ControlIndicator* t_bar = nullptr;

class Win32ControlIndicator final : public ControlIndicator {
 public:
  Win32ControlIndicator(ControlIndicatorTexts texts, std::function<void()> pressed)
      : message_(win32::widen(texts.message)),
        label_(win32::widen(texts.button)),
        pressed_(std::move(pressed)) {}

  ~Win32ControlIndicator() override {
    if (thread_.joinable()) {
      PostMessageW(hwnd_, WM_CLOSE, 0, 0);
      thread_.join();
    }
  }

  /// Starts the thread; the error text when the window could not be made.
  std::string start() {
    std::promise<std::string> made;
    auto result = made.get_future();
    thread_ = std::thread([this, made = std::move(made)]() mutable { run(made); });
    std::string error = result.get();
    if (!error.empty()) thread_.join();
    return error;
  }

  void show(const Rect& monitor) override {
    {
      std::lock_guard lock(mu_);
      want_shown_ = true;
      want_monitor_ = monitor;
    }
    PostMessageW(hwnd_, kApply, 0, 0);
  }

  void hide() override {
    {
      std::lock_guard lock(mu_);
      want_shown_ = false;
    }
    PostMessageW(hwnd_, kApply, 0, 0);
  }

 private:
  void run(std::promise<std::string>& made) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Win32ControlIndicator::window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kClassName;
    RegisterClassExW(&wc);  // already registered by an earlier bar: fine

    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    font_ = SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)
                ? CreateFontIndirectW(&metrics.lfMessageFont)
                : nullptr;
    measure();

    hwnd_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kClassName,
                            message_.c_str(), WS_POPUP, 0, 0, width_, height_, nullptr, nullptr,
                            instance, this);
    if (!hwnd_) {
      made.set_value("finestra della barra non creata: " + win32::last_error_text());
      return;
    }
    // Left out of captures where the system can; elsewhere the bar is captured.
    SetWindowDisplayAffinity(hwnd_, WDA_EXCLUDEFROMCAPTURE);
    t_bar = this;
    made.set_value({});

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (hook_) UnhookWindowsHookEx(hook_);
    if (font_) DeleteObject(font_);
    t_bar = nullptr;
  }

  void measure() {
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = font_ ? SelectObject(dc, font_) : nullptr;
    SIZE text{}, label{};
    GetTextExtentPoint32W(dc, message_.c_str(), static_cast<int>(message_.size()), &text);
    GetTextExtentPoint32W(dc, label_.c_str(), static_cast<int>(label_.size()), &label);
    if (old) SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    height_ = std::max(text.cy, label.cy) + 2 * kPad;
    button_ = {kPad + text.cx + 2 * kPad, 4, kPad + text.cx + 2 * kPad + label.cx + 2 * kPad,
               height_ - 4};
    width_ = button_.right + kPad;
  }

  void apply() {
    bool shown = false;
    Rect m;
    {
      std::lock_guard lock(mu_);
      shown = want_shown_;
      m = want_monitor_;
    }
    if (!shown) {
      KillTimer(hwnd_, kTopmostTimer);
      ShowWindow(hwnd_, SW_HIDE);
      armed_ = false;
      // Every mouse event of the system passes a low-level hook: only while shown.
      if (hook_) UnhookWindowsHookEx(hook_);
      hook_ = nullptr;
      return;
    }
    if (!hook_)
      hook_ = SetWindowsHookExW(WH_MOUSE_LL, &Win32ControlIndicator::mouse_hook,
                                GetModuleHandleW(nullptr), 0);
    if (m.width <= 0 || m.height <= 0) {
      MONITORINFO info{};
      info.cbSize = sizeof info;
      GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &info);
      m = {info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right - info.rcMonitor.left,
           info.rcMonitor.bottom - info.rcMonitor.top};
    }
    const int w = std::min<int>(width_, m.width);
    SetWindowPos(hwnd_, HWND_TOPMOST, m.left + (m.width - w) / 2, m.top, w, height_,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW);
    // Another topmost window may come later: the bar goes back on top now and then.
    SetTimer(hwnd_, kTopmostTimer, kTopmostMs, nullptr);
  }

  void paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    RECT all;
    GetClientRect(hwnd_, &all);
    HBRUSH background = CreateSolidBrush(kBackground);
    FillRect(dc, &all, background);
    DeleteObject(background);
    HGDIOBJ old = font_ ? SelectObject(dc, font_) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kText);
    RECT text{kPad, 0, button_.left - kPad, height_};
    DrawTextW(dc, message_.c_str(), static_cast<int>(message_.size()), &text,
              DT_SINGLELINE | DT_VCENTER | DT_LEFT | DT_NOPREFIX);
    HBRUSH face = CreateSolidBrush(kButton);
    FillRect(dc, &button_, face);
    DeleteObject(face);
    SetTextColor(dc, kButtonText);
    RECT label = button_;
    DrawTextW(dc, label_.c_str(), static_cast<int>(label_.size()), &label,
              DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX);
    if (old) SelectObject(dc, old);
    EndPaint(hwnd_, &ps);
  }

  bool on_button(LPARAM lp) const {
    const POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    return PtInRect(&button_, p) != FALSE;
  }

  LRESULT handle(UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
      case kApply:
        apply();
        return 0;
      case WM_TIMER:
        if (wp == kTopmostTimer)
          SetWindowPos(hwnd_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOACTIVATE | SWP_NOMOVE | SWP_NOSIZE);
        return 0;
      case WM_MOUSEACTIVATE:
        return MA_NOACTIVATE;
      case WM_PAINT:
        paint();
        return 0;
      case WM_LBUTTONDOWN:
        armed_ = on_button(lp);
        if (armed_) SetCapture(hwnd_);
        return 0;
      case WM_LBUTTONUP: {
        const bool click = armed_ && on_button(lp) && IsWindowVisible(hwnd_);
        armed_ = false;
        if (GetCapture() == hwnd_) ReleaseCapture();
        if (click) pressed_();
        return 0;
      }
      case WM_CLOSE:
        // Only the owner ends the bar (the destructor posts this).
        DestroyWindow(hwnd_);
        return 0;
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(hwnd_, msg, wp, lp);
    }
  }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == WM_NCCREATE) {
      auto* self =
          static_cast<Win32ControlIndicator*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->hwnd_ = hwnd;
    }
    auto* self = reinterpret_cast<Win32ControlIndicator*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
    return self->handle(msg, wp, lp);
  }

  // Injected left-button input on the visible bar never reaches it.
  static LRESULT CALLBACK mouse_hook(int code, WPARAM message, LPARAM data) {
    Win32ControlIndicator* bar = t_bar;
    if (code == HC_ACTION && bar && (message == WM_LBUTTONDOWN || message == WM_LBUTTONUP)) {
      const auto* info = reinterpret_cast<const MSLLHOOKSTRUCT*>(data);
      const bool injected = (info->flags & LLMHF_INJECTED) != 0;
      RECT r;
      const bool over =
          IsWindowVisible(bar->hwnd_) && GetWindowRect(bar->hwnd_, &r) && PtInRect(&r, info->pt);
      if (message == WM_LBUTTONDOWN) {
        bar->swallowed_down_ = injected && over;
        if (bar->swallowed_down_) return 1;
      } else if (injected && bar->swallowed_down_) {
        bar->swallowed_down_ = false;
        return 1;
      }
    }
    return CallNextHookEx(nullptr, code, message, data);
  }

  const std::wstring message_;
  const std::wstring label_;
  const std::function<void()> pressed_;
  std::thread thread_;
  HWND hwnd_ = nullptr;  // set on the bar's thread before start() returns

  // The bar's thread only.
  HHOOK hook_ = nullptr;
  HFONT font_ = nullptr;
  int width_ = 0, height_ = 0;
  RECT button_{};
  bool armed_ = false;
  bool swallowed_down_ = false;

  std::mutex mu_;
  bool want_shown_ = false;
  Rect want_monitor_;
};

}  // namespace

Expected<std::unique_ptr<ControlIndicator>> ControlIndicator::Create(
    ControlIndicatorTexts texts, std::function<void()> pressed) {
  using R = Expected<std::unique_ptr<ControlIndicator>>;
  auto bar = std::make_unique<Win32ControlIndicator>(std::move(texts), std::move(pressed));
  if (std::string error = bar->start(); !error.empty()) return R::failure(error);
  return std::unique_ptr<ControlIndicator>(std::move(bar));
}

}  // namespace veltra::platform

// The control bar on Windows: a topmost tool window (no taskbar button, no
// caption, not in Alt+Tab) that is never activated, so the keyboard focus stays
// where the user left it. Where the system has it (Windows 10 2004 and later),
// the window is excluded from screen capture, so neither the host's own
// capture nor the browser's puts it into the operator's video; elsewhere (older
// systems, Wine) it is simply captured. One window shows both forms: the
// viewing form in blue, the control form in red, each with its own texts.
//
// Text: the system's message font (lfMessageFont of the non-client metrics)
// at the DPI of the monitor the bar is shown on; the bar is sized from the
// measured texts, and a message wider than the monitor allows wraps onto more
// lines, so no text is ever clipped.
//
// Clicks: while the bar is shown, a low-level mouse hook on its thread swallows
// left-button presses flagged as injected (SendInput: this host's own, or
// another program's) that land on the bar, and the releases that belong to
// them. So only the person at the machine can press the button. An injected
// release whose press went elsewhere passes: the window it belongs to gets it,
// and the bar, not armed by a press of its own, ignores it. Without the hook
// the bar cannot tell injected clicks from the user's: the button is then shown
// greyed and ignores every click until a later show() installs the hook.
//
// Every mouse event of the desktop waits for the hook's thread, and Windows
// removes a hook that keeps it waiting, so that thread (the window's) never
// runs the button's action: a click is handed to a second thread of the bar,
// which calls `pressed`.

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/console_output.h"
#include "platform/control_indicator.h"
#include "platform/win32/control_indicator_win32.h"
#include "platform/win32/win32_text.h"

#ifndef WDA_EXCLUDEFROMCAPTURE
#define WDA_EXCLUDEFROMCAPTURE 0x00000011
#endif

namespace veltra::platform {
namespace win32 {
namespace {

HHOOK install_with_system(HOOKPROC proc) {
  return SetWindowsHookExW(WH_MOUSE_LL, proc, GetModuleHandleW(nullptr), 0);
}

std::atomic<MouseHookInstaller> g_hook_installer{&install_with_system};

}  // namespace

void set_mouse_hook_installer(MouseHookInstaller installer) {
  g_hook_installer = installer ? installer : &install_with_system;
}

}  // namespace win32

namespace {

constexpr wchar_t kClassName[] = L"VeltraBarraControllo";
constexpr UINT kApply = WM_APP + 1;
constexpr UINT_PTR kTopmostTimer = 1;
constexpr UINT kTopmostMs = 2000;
constexpr int kBaseDpi = 96;

// Each form's colours: the control form red, the viewing form blue; the texts
// white, the button white with its label in a darker shade. Without the hook
// the button is grey.
struct Colours {
  COLORREF background, button_text;
};
constexpr Colours kControlColours{RGB(0xB3, 0x26, 0x1E), RGB(0x8C, 0x1D, 0x18)};
constexpr Colours kViewingColours{RGB(0x1B, 0x4F, 0x9C), RGB(0x14, 0x3A, 0x73)};
constexpr COLORREF kText = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kButton = RGB(0xFF, 0xFF, 0xFF);
constexpr COLORREF kButtonOff = RGB(0xC8, 0xC8, 0xC8);
constexpr COLORREF kButtonOffText = RGB(0x70, 0x70, 0x70);
// At 96 DPI; scaled with the monitor's.
constexpr int kPad = 10;
constexpr int kButtonInset = 4;

constexpr UINT kTextFlags = DT_WORDBREAK | DT_LEFT | DT_NOPREFIX;
constexpr UINT kLabelFlags = DT_SINGLELINE | DT_VCENTER | DT_CENTER | DT_NOPREFIX;

// Looked up at run time: older systems lack these entry points.
using SpiForDpiFn = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);
using DpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
constexpr int kEffectiveDpi = 0;  // MDT_EFFECTIVE_DPI

template <class Fn>
Fn find_function(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The DPI of `monitor` as this process sees it (per-monitor aware, as the
// executable declares at start); the screen's when the system cannot say.
UINT monitor_dpi(HMONITOR monitor) {
  static const DpiForMonitorFn for_monitor =
      find_function<DpiForMonitorFn>(LoadLibraryW(L"shcore.dll"), "GetDpiForMonitor");
  UINT x = 0, y = 0;
  if (for_monitor != nullptr && SUCCEEDED(for_monitor(monitor, kEffectiveDpi, &x, &y)) && y > 0)
    return y;
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : kBaseDpi;
}

// The system's message font at `dpi`, or nothing (the stock font is used then).
HFONT message_font(UINT dpi) {
  static const SpiForDpiFn for_dpi =
      find_function<SpiForDpiFn>(GetModuleHandleW(L"user32.dll"), "SystemParametersInfoForDpi");
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (for_dpi != nullptr &&
      for_dpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi) != FALSE)
    return CreateFontIndirectW(&metrics.lfMessageFont);
  // Older systems: the metrics at the system's DPI, scaled to the monitor's.
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0) == FALSE)
    return nullptr;
  HDC screen = GetDC(nullptr);
  const int system_dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  if (system_dpi > 0)
    metrics.lfMessageFont.lfHeight =
        MulDiv(metrics.lfMessageFont.lfHeight, static_cast<int>(dpi), system_dpi);
  return CreateFontIndirectW(&metrics.lfMessageFont);
}

struct FormTexts {
  std::wstring message, label;
};

// The bar's layout for one form on one monitor, in window pixels.
struct Layout {
  int width = 0, height = 0;
  RECT text{};
  RECT button{};
};

// The button's action, run on a thread of its own so that the thread of the
// hook and the window never waits for it. Clicks wait in order; a burst of
// more than kMaxWaiting is cut (a human clicks far slower).
class Presser {
 public:
  explicit Presser(std::function<void(IndicatorForm)> pressed)
      : pressed_(std::move(pressed)), thread_([this] { run(); }) {}
  ~Presser() { stop(); }

  /// Ends the thread once the action running now returns; clicks still
  /// waiting are dropped. Any thread but its own.
  void stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  /// Hands over one click; returns at once. Any thread.
  void press(IndicatorForm form) {
    {
      std::lock_guard lock(mu_);
      if (waiting_.size() >= kMaxWaiting) return;
      waiting_.push_back(form);
    }
    wake_.notify_one();
  }

 private:
  static constexpr size_t kMaxWaiting = 4;

  void run() {
    std::unique_lock lock(mu_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !waiting_.empty(); });
      if (stop_) return;
      const IndicatorForm form = waiting_.front();
      waiting_.pop_front();
      lock.unlock();
      pressed_(form);
      lock.lock();
    }
  }

  const std::function<void(IndicatorForm)> pressed_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<IndicatorForm> waiting_;
  bool stop_ = false;
  std::thread thread_;  // last: starts once the members above exist
};

class Win32ControlIndicator;

// The bar of this thread, for the hook (hooks run on the installing thread).
thread_local Win32ControlIndicator* t_bar = nullptr;

class Win32ControlIndicator final : public ControlIndicator {
 public:
  Win32ControlIndicator(ControlIndicatorForms texts, std::function<void(IndicatorForm)> pressed)
      : viewing_{win32::widen(texts.viewing.message), win32::widen(texts.viewing.button)},
        control_{win32::widen(texts.control.message), win32::widen(texts.control.button)},
        presser_(std::move(pressed)) {}

  ~Win32ControlIndicator() override {
    // First the action's thread, which may still call show() or hide().
    presser_.stop();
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

  void show(const Rect& monitor, IndicatorForm form) override {
    {
      std::lock_guard lock(mu_);
      want_shown_ = true;
      want_monitor_ = monitor;
      want_form_ = form;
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

    hwnd_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, kClassName,
                            control_.message.c_str(), WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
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
    for (const auto& [dpi, font] : fonts_) DeleteObject(font);
    t_bar = nullptr;
  }

  // The message font at `dpi`, made once per DPI (the bar's thread only).
  HFONT font_for(UINT dpi) {
    auto it = fonts_.find(dpi);
    if (it == fonts_.end()) it = fonts_.emplace(dpi, message_font(dpi)).first;
    return it->second;
  }

  const FormTexts& texts() const { return form_ == IndicatorForm::viewing ? viewing_ : control_; }
  const Colours& colours() const {
    return form_ == IndicatorForm::viewing ? kViewingColours : kControlColours;
  }

  // The layout of the current form at `dpi` on a monitor `room` pixels wide:
  // the message on one line when it fits, else wrapped at words.
  Layout measure(UINT dpi, int room) const {
    const auto px = [dpi](int v) { return MulDiv(v, static_cast<int>(dpi), kBaseDpi); };
    const FormTexts& t = texts();
    HDC dc = GetDC(hwnd_);
    HGDIOBJ old = font_ ? SelectObject(dc, font_) : nullptr;
    RECT label{0, 0, 0, 0};
    DrawTextW(dc, t.label.c_str(), static_cast<int>(t.label.size()), &label,
              kLabelFlags | DT_CALCRECT);
    const int button_w = label.right + 2 * px(kPad);
    // Room for the message: the monitor less the button and the pads.
    const int text_room = std::max(px(40), room - button_w - 4 * px(kPad));
    RECT text{0, 0, text_room, 0};
    DrawTextW(dc, t.message.c_str(), static_cast<int>(t.message.size()), &text,
              kTextFlags | DT_CALCRECT);
    if (old) SelectObject(dc, old);
    ReleaseDC(hwnd_, dc);

    Layout l;
    const int text_h = text.bottom - text.top;
    const int label_h = label.bottom - label.top;
    l.height = std::max(text_h, label_h) + 2 * px(kPad);
    const int text_top = (l.height - text_h) / 2;
    l.text = {px(kPad), text_top, px(kPad) + text.right, text_top + text_h};
    const int button_left = l.text.right + 2 * px(kPad);
    l.button = {button_left, px(kButtonInset), button_left + button_w, l.height - px(kButtonInset)};
    l.width = l.button.right + px(kPad);
    return l;
  }

  void apply() {
    bool shown = false;
    Rect m;
    IndicatorForm form = IndicatorForm::control;
    {
      std::lock_guard lock(mu_);
      shown = want_shown_;
      m = want_monitor_;
      form = want_form_;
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
    if (!hook_) {
      hook_ = win32::g_hook_installer.load()(&Win32ControlIndicator::mouse_hook);
      // Said once until the hook is there again.
      if (!hook_ && !hook_failure_told_)
        write_stderr_line(
            "[barra] gancio del mouse non installato, il pulsante della barra ignora i clic: " +
            win32::last_error_text());
      hook_failure_told_ = !hook_;
    }
    HMONITOR monitor;
    if (m.width <= 0 || m.height <= 0) {
      monitor = MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
      MONITORINFO info{};
      info.cbSize = sizeof info;
      GetMonitorInfoW(monitor, &info);
      m = {info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right - info.rcMonitor.left,
           info.rcMonitor.bottom - info.rcMonitor.top};
    } else {
      const RECT r{m.left, m.top, m.left + m.width, m.top + m.height};
      monitor = MonitorFromRect(&r, MONITOR_DEFAULTTOPRIMARY);
    }
    if (form != form_) armed_ = false;  // a press on the other form's button is not this one's
    form_ = form;
    const UINT dpi = monitor_dpi(monitor);
    font_ = font_for(dpi);
    layout_ = measure(dpi, m.width);
    const int w = std::min<int>(layout_.width, m.width);
    SetWindowTextW(hwnd_, texts().message.c_str());
    SetWindowPos(hwnd_, HWND_TOPMOST, m.left + (m.width - w) / 2, m.top, w, layout_.height,
                 SWP_NOACTIVATE | SWP_SHOWWINDOW);
    InvalidateRect(hwnd_, nullptr, TRUE);
    // Another topmost window may come later: the bar goes back on top now and then.
    SetTimer(hwnd_, kTopmostTimer, kTopmostMs, nullptr);
  }

  void paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    RECT all;
    GetClientRect(hwnd_, &all);
    HBRUSH background = CreateSolidBrush(colours().background);
    FillRect(dc, &all, background);
    DeleteObject(background);
    HGDIOBJ old = font_ ? SelectObject(dc, font_) : nullptr;
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, kText);
    const FormTexts& t = texts();
    RECT text = layout_.text;
    DrawTextW(dc, t.message.c_str(), static_cast<int>(t.message.size()), &text, kTextFlags);
    HBRUSH face = CreateSolidBrush(hook_ ? kButton : kButtonOff);
    FillRect(dc, &layout_.button, face);
    DeleteObject(face);
    SetTextColor(dc, hook_ ? colours().button_text : kButtonOffText);
    RECT label = layout_.button;
    DrawTextW(dc, t.label.c_str(), static_cast<int>(t.label.size()), &label, kLabelFlags);
    if (old) SelectObject(dc, old);
    EndPaint(hwnd_, &ps);
  }

  bool on_button(LPARAM lp) const {
    const POINT p{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
    return PtInRect(&layout_.button, p) != FALSE;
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
        // Without the hook an injected press looks like the user's: ignored.
        armed_ = hook_ != nullptr && on_button(lp);
        if (armed_) SetCapture(hwnd_);
        return 0;
      case WM_LBUTTONUP: {
        const bool click = armed_ && hook_ != nullptr && on_button(lp) && IsWindowVisible(hwnd_);
        armed_ = false;
        if (GetCapture() == hwnd_) ReleaseCapture();
        if (click) presser_.press(form_);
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

  // Injected left-button input on the visible bar never reaches it. Never
  // waits: every mouse event of the desktop passes here.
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

  const FormTexts viewing_;
  const FormTexts control_;
  Presser presser_;
  std::thread thread_;
  HWND hwnd_ = nullptr;  // set on the bar's thread before start() returns

  // The bar's thread only.
  HHOOK hook_ = nullptr;
  std::map<UINT, HFONT> fonts_;  // by DPI; a null one means the stock font
  HFONT font_ = nullptr;         // the one in use
  IndicatorForm form_ = IndicatorForm::control;
  Layout layout_;
  bool armed_ = false;
  bool swallowed_down_ = false;
  bool hook_failure_told_ = false;

  std::mutex mu_;
  bool want_shown_ = false;
  Rect want_monitor_;
  IndicatorForm want_form_ = IndicatorForm::control;
};

}  // namespace

Expected<std::unique_ptr<ControlIndicator>> ControlIndicator::Create(
    ControlIndicatorForms texts, std::function<void(IndicatorForm)> pressed) {
  using R = Expected<std::unique_ptr<ControlIndicator>>;
  auto bar = std::make_unique<Win32ControlIndicator>(std::move(texts), std::move(pressed));
  if (std::string error = bar->start(); !error.empty()) return R::failure(error);
  return std::unique_ptr<ControlIndicator>(std::move(bar));
}

}  // namespace veltra::platform

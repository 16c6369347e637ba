// The Windows control bar under Wine: a topmost tool window that is never
// activated, where it appears, and that a click synthesised with SendInput
// never presses its button while a click from the machine's own mouse
// (xdotool on Wine's display) does.

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "input/control_bar.h"
#include "platform/control_indicator.h"
#include "platform/win32/control_indicator_win32.h"
#include "platform/win32/win32_text.h"
#include "support/captured_output.h"
#include "support/wine_unix.h"

namespace veltra {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds within = 3s) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG msg;  // the test's own window needs its messages
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// As the injection worker sends an operator's click: the move and the press,
// then the release as an input of its own.
void send_click(int x, int y) {
  const int vx = GetSystemMetrics(SM_XVIRTUALSCREEN), vy = GetSystemMetrics(SM_YVIRTUALSCREEN);
  const int vw = GetSystemMetrics(SM_CXVIRTUALSCREEN), vh = GetSystemMetrics(SM_CYVIRTUALSCREEN);
  INPUT in[3]{};
  for (INPUT& i : in) i.type = INPUT_MOUSE;
  in[0].mi.dx = (x - vx) * 65535 / (vw - 1);
  in[0].mi.dy = (y - vy) * 65535 / (vh - 1);
  in[0].mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_VIRTUALDESK;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[2].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  ASSERT_EQ(SendInput(2, in, sizeof(INPUT)), 2u);
  std::this_thread::sleep_for(150ms);
  ASSERT_EQ(SendInput(1, &in[2], sizeof(INPUT)), 1u);
}

TEST(Win32ControlIndicator, TopmostNeverActivatedAndOnlyTheMachinesOwnClickPressesIt) {
  std::atomic<int> presses{0};
  auto made = platform::ControlIndicator::Create(input::control_bar_texts(),
                                                 [&](platform::IndicatorForm) { ++presses; });
  ASSERT_TRUE(made) << made.error();
  auto& bar = *made;
  HWND w = FindWindowW(L"VeltraBarraControllo", nullptr);
  ASSERT_NE(w, nullptr);
  const LONG_PTR ex = GetWindowLongPtrW(w, GWL_EXSTYLE);
  EXPECT_EQ(ex & (WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE),
            WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
  EXPECT_FALSE(IsWindowVisible(w));

  // The user's work: a window of its own in the foreground.
  HWND work = CreateWindowExW(0, L"STATIC", L"lavoro", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 600,
                              400, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(work, nullptr);
  SetForegroundWindow(work);
  ASSERT_TRUE(eventually([&] { return GetForegroundWindow() == work; }));

  bar->show({100, 50, 900, 600}, platform::IndicatorForm::control);
  RECT r{};
  ASSERT_TRUE(
      eventually([&] { return IsWindowVisible(w) && GetWindowRect(w, &r) && r.top == 50; }));
  EXPECT_EQ(r.left, 100 + (900 - (r.right - r.left)) / 2);
  EXPECT_GT(r.right - r.left, 200);
  EXPECT_EQ(GetForegroundWindow(), work) << "the bar took the foreground";
  EXPECT_EQ(GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST, WS_EX_TOPMOST);

  // Inside the button, which ends 10 pixels before the bar's right edge.
  const int bx = r.right - 30, by = (r.top + r.bottom) / 2;
  send_click(bx, by);
  POINT at{};
  ASSERT_TRUE(eventually([&] { return GetCursorPos(&at) && at.x == bx && at.y == by; }))
      << "the synthesised click went to " << at.x << "," << at.y;
  eventually([] { return false; }, 400ms);
  EXPECT_EQ(presses.load(), 0) << "a synthesised click pressed the button";
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_EQ(GetForegroundWindow(), work);

  const std::string click =
      "xdotool mousemove " + std::to_string(bx) + " " + std::to_string(by) + " sleep 0.1 click 1";
  ASSERT_TRUE(testing::run_unix(click));
  EXPECT_TRUE(eventually([&] { return presses.load() == 1; }));
  EXPECT_EQ(GetForegroundWindow(), work) << "a click on the bar took the foreground";

  bar->hide();
  EXPECT_TRUE(eventually([&] { return !IsWindowVisible(w); }));
  DestroyWindow(work);
}

// A physical click (the X side's pointer) at (x, y).
bool user_click(int x, int y) {
  return testing::run_unix("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                           " sleep 0.1 click 1")
      .has_value();
}

// The bar shown on the primary monitor, and a point inside its button.
POINT shown_button(platform::ControlIndicator& bar, HWND w) {
  bar.show({0, 0, 0, 0}, platform::IndicatorForm::control);
  RECT r{};
  EXPECT_TRUE(eventually([&] { return IsWindowVisible(w) && GetWindowRect(w, &r); }));
  return {r.right - 30, (r.top + r.bottom) / 2};
}

TEST(Win32ControlIndicator, TheActionRunsOffTheHooksThreadWithTheFormPressed) {
  // The action takes long (as a revocation waiting for a full queue does);
  // meanwhile the window's thread, which owns the mouse hook, answers at once.
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> action_thread{0};
  std::atomic<int> presses{0};
  std::atomic<platform::IndicatorForm> pressed_in{platform::IndicatorForm::viewing};
  auto made = platform::ControlIndicator::Create(input::control_bar_texts(),
                                                 [&](platform::IndicatorForm form) {
                                                   action_thread = GetCurrentThreadId();
                                                   pressed_in = form;
                                                   ++presses;
                                                   WaitForSingleObject(release, 5000);
                                                 });
  ASSERT_TRUE(made) << made.error();
  HWND w = FindWindowW(L"VeltraBarraControllo", nullptr);
  const POINT at = shown_button(**made, w);
  ASSERT_TRUE(user_click(at.x, at.y));
  ASSERT_TRUE(eventually([&] { return presses.load() == 1; }));
  EXPECT_EQ(pressed_in.load(), platform::IndicatorForm::control);
  EXPECT_NE(action_thread.load(), GetWindowThreadProcessId(w, nullptr));
  DWORD_PTR answer = 0;
  EXPECT_NE(SendMessageTimeoutW(w, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 200, &answer), 0)
      << "the bar's thread waits for the action";
  SetEvent(release);

  // The same window in the viewing form, its own size: its button says so.
  RECT control{}, viewing{};
  GetWindowRect(w, &control);
  (*made)->show({0, 0, 0, 0}, platform::IndicatorForm::viewing);
  ASSERT_TRUE(eventually([&] {
    return GetWindowRect(w, &viewing) &&
           viewing.right - viewing.left != control.right - control.left;
  }));
  ASSERT_TRUE(user_click(viewing.right - 30, (viewing.top + viewing.bottom) / 2));
  ASSERT_TRUE(eventually([&] { return presses.load() == 2; }));
  EXPECT_EQ(pressed_in.load(), platform::IndicatorForm::viewing);
  made->reset();  // ends both threads
  CloseHandle(release);
}

HHOOK failing_hook_installer(HOOKPROC) {
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}

TEST(Win32ControlIndicator, WithoutItsHookTheButtonIgnoresEveryClickAndSaysWhyOnce) {
  std::atomic<int> presses{0};
  platform::win32::set_mouse_hook_installer(&failing_hook_installer);
  std::string said;
  {
    veltra::testing::CapturedOutput err(2);
    auto made = platform::ControlIndicator::Create(input::control_bar_texts(),
                                                   [&](platform::IndicatorForm) { ++presses; });
    ASSERT_TRUE(made) << made.error();
    HWND w = FindWindowW(L"VeltraBarraControllo", nullptr);
    const POINT at = shown_button(**made, w);
    (*made)->show({0, 0, 0, 0}, platform::IndicatorForm::viewing);  // shown again: said once
    ASSERT_TRUE(user_click(at.x, at.y));
    eventually([] { return false; }, 500ms);
    EXPECT_EQ(presses.load(), 0) << "a click the bar cannot tell from an injected one acted";

    // Once the hook is there, the user's click acts again.
    platform::win32::set_mouse_hook_installer(nullptr);
    (*made)->hide();
    ASSERT_TRUE(eventually([&] { return !IsWindowVisible(w); }));
    const POINT again = shown_button(**made, w);
    ASSERT_TRUE(user_click(again.x, again.y));
    EXPECT_TRUE(eventually([&] { return presses.load() == 1; }));
    made->reset();
    said = err.text();
  }
  platform::win32::set_mouse_hook_installer(nullptr);
  EXPECT_EQ(said,
            "[barra] gancio del mouse non installato, il pulsante della barra ignora i clic: " +
                platform::win32::error_text(ERROR_ACCESS_DENIED) + "\n")
      << said;
}

}  // namespace
}  // namespace veltra

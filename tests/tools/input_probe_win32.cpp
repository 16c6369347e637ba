// A plain Windows window that reports the input it receives, one line each on
// standard output, for the whole-system session under Wine (e2e/windows/):
// the host's injected input reaches only Wine's own windows.
//
//   input_probe_win32 <x> <y> <width> <height>     (screen pixels, virtual desktop)
//
// The window's title is "sonda di input <x>,<y>", so that the test can find it
// on the X side.
// Lines: "ready" once shown; "press <b> <x> <y>" and "release <b> <x> <y>"
// (b = l, m or r; the screen pixel); "wheel <delta>"; "down <vk>" and
// "up <vk>" (virtual-key code, hexadecimal, as the window sees it: Shift is
// 0x10); "char <text>" (UTF-8); "focus" and "blur".
#include <windows.h>
#include <windowsx.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%02X", v);
  return buf;
}

wchar_t g_high_surrogate = 0;

void typed(wchar_t unit) {
  wchar_t text[2] = {unit, 0};
  int length = 1;
  if (unit >= 0xD800 && unit < 0xDC00) {
    g_high_surrogate = unit;
    return;
  }
  if (unit >= 0xDC00 && unit < 0xE000 && g_high_surrogate != 0) {
    text[0] = g_high_surrogate;
    text[1] = unit;
    length = 2;
  }
  g_high_surrogate = 0;
  char buf[16];
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, buf, sizeof buf, nullptr, nullptr);
  say("char " + std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
}

void button(HWND hwnd, const char* what, const char* which, LPARAM l) {
  POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
  ClientToScreen(hwnd, &p);
  say(std::string(what) + " " + which + " " + std::to_string(p.x) + " " + std::to_string(p.y));
}

LRESULT CALLBACK procedure(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_LBUTTONDOWN:
      button(hwnd, "press", "l", l);
      return 0;
    case WM_LBUTTONUP:
      button(hwnd, "release", "l", l);
      return 0;
    case WM_MBUTTONDOWN:
      button(hwnd, "press", "m", l);
      return 0;
    case WM_MBUTTONUP:
      button(hwnd, "release", "m", l);
      return 0;
    case WM_RBUTTONDOWN:
      button(hwnd, "press", "r", l);
      return 0;
    case WM_RBUTTONUP:
      button(hwnd, "release", "r", l);
      return 0;
    case WM_MOUSEWHEEL:
      say("wheel " + std::to_string(GET_WHEEL_DELTA_WPARAM(w)));
      return 0;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (w != VK_PACKET) say("down " + hex(static_cast<unsigned>(w)));
      return 0;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (w != VK_PACKET) say("up " + hex(static_cast<unsigned>(w)));
      return 0;
    case WM_CHAR:
    case WM_SYSCHAR:
      typed(static_cast<wchar_t>(w));
      return 0;
    case WM_SETFOCUS:
      say("focus");
      return 0;
    case WM_KILLFOCUS:
      say("blur");
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
      FillRect(dc, &ps.rcPaint, white);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, w, l);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "uso: input_probe_win32 <x> <y> <larghezza> <altezza>\n");
    return 2;
  }
  const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
  const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
  SetProcessDPIAware();
  WNDCLASSW wc{};
  wc.lpfnWndProc = procedure;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VeltraInputProbe";
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
  RegisterClassW(&wc);
  const std::wstring title = L"sonda di input " + std::to_wstring(x) + L"," + std::to_wstring(y);
  HWND hwnd = CreateWindowExW(WS_EX_TOPMOST, wc.lpszClassName, title.c_str(), WS_POPUP, x, y, width,
                              height, nullptr, nullptr, wc.hInstance, nullptr);
  if (hwnd == nullptr) return 1;
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
  say("ready");
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return 0;
}

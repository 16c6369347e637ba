// The Windows bar as the user sees it, under Wine: at the desktop's scale 1
// and 2 (Wine's LogPixels 96 and 192, read by each new process), a process of
// its own shows the bar in both forms (at scale 2 also on a narrow monitor), takes its
// pixels from the screen (GDI) and reads its two texts back with OCR
// (tesseract on the Unix side, Italian data). The pictures and what OCR read
// stay in the build folder (VELTRA_OCR_DIR); their paths are printed.

#include <windows.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "input/control_bar.h"
#include "platform/control_indicator.h"
#include "platform/process_setup.h"
#include "support/wine_unix.h"

namespace veltra {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr wchar_t kDpiVariable[] = L"VELTRA_OCR_DPI";
const std::string kUnixDir = VELTRA_OCR_DIR;
const fs::path kDir = fs::path("Z:" + kUnixDir);

bool eventually(const std::function<bool()>& holds, std::chrono::milliseconds within = 5s) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (!holds()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Lower case, without spaces, apostrophes or other punctuation: OCR's usual
// slips on those do not count.
std::string folded(const std::string& text) {
  std::string out;
  for (unsigned char ch : text)
    if (std::isalnum(ch) != 0 || ch >= 0x80) out.push_back(static_cast<char>(std::tolower(ch)));
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Screen pixels, 0xRRGGBB, row by row.
struct Picture {
  int w = 0, h = 0;
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const {
    return px[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
  }
};

Picture grab(const RECT& r) {
  Picture p;
  p.w = r.right - r.left;
  p.h = r.bottom - r.top;
  HDC screen = GetDC(nullptr);
  HDC mem = CreateCompatibleDC(screen);
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = p.w;
  bi.bmiHeader.biHeight = -p.h;  // top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  HGDIOBJ old = SelectObject(mem, dib);
  BitBlt(mem, 0, 0, p.w, p.h, screen, r.left, r.top, SRCCOPY);
  GdiFlush();
  const auto* src = static_cast<const uint32_t*>(bits);
  p.px.assign(src, src + static_cast<size_t>(p.w) * static_cast<size_t>(p.h));
  for (uint32_t& v : p.px) v &= 0xFFFFFF;  // BGRA in memory is 0x00RRGGBB
  SelectObject(mem, old);
  DeleteObject(dib);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  return p;
}

// A part of the picture as PPM, each pixel `scale` times in both directions
// (OCR reads small system fonts better so).
std::string ppm_of(const Picture& p, int x, int y, int w, int h, int scale = 1) {
  std::string out =
      "P6\n" + std::to_string(w * scale) + " " + std::to_string(h * scale) + "\n255\n";
  for (int row = y; row < y + h; ++row) {
    std::string line;
    for (int col = x; col < x + w; ++col) {
      const uint32_t v = p.at(col, row);
      for (int i = 0; i < scale; ++i) {
        line.push_back(static_cast<char>(v >> 16));
        line.push_back(static_cast<char>((v >> 8) & 0xFF));
        line.push_back(static_cast<char>(v & 0xFF));
      }
    }
    for (int i = 0; i < scale; ++i) out += line;
  }
  return out;
}

constexpr uint32_t kWhite = 0xFFFFFF;

// The button as drawn: the white box at the bar's right end (inclusive).
struct Box {
  int left = 0, top = 0, right = -1, bottom = -1;
};
Box drawn_button(const Picture& p) {
  Box b;
  if (p.w == 0) return b;
  const int mid = p.h / 2;
  int right = p.w - 1;
  while (right > 0 && p.at(right, mid) != kWhite) --right;
  if (right <= p.w / 2) return b;
  int top = mid, bottom = mid;
  while (top > 0 && p.at(right, top - 1) == kWhite) --top;
  while (bottom < p.h - 1 && p.at(right, bottom + 1) == kWhite) ++bottom;
  int left = right;
  while (left > 0 && p.at(left - 1, top) == kWhite) --left;
  return {left, top, right, bottom};
}

// OCR of one part, as a block of text (`lines`) or one line; the part and the
// text read are kept as `name`.ppm and `name`.txt.
std::string read_part(const Picture& p, int x, int y, int w, int h, const std::string& name,
                      bool lines) {
  const fs::path part = kDir / (name + ".ppm");
  std::ofstream(part, std::ios::binary) << ppm_of(p, x, y, w, h, 3);
  const std::string unix_part = kUnixDir + "/" + name + ".ppm";
  const std::string unix_base = kUnixDir + "/" + name;
  fs::remove(kDir / (name + ".txt"));
  const auto ran = testing::run_unix("tesseract " + unix_part + " " + unix_base + " -l ita --psm " +
                                         (lines ? "6" : "7") + " && echo fatto",
                                     60s);
  EXPECT_TRUE(ran && ran->find("fatto") != std::string::npos)
      << "tesseract on " << unix_part << " (tesseract-ocr, tesseract-ocr-ita)";
  const std::string read = read_file(kDir / (name + ".txt"));
  std::cout << "  " << unix_part << "\n    OCR " << unix_base << ".txt: " << read;
  return read;
}

// Shows the bar in `form` on `monitor`, saves its picture as `name` and reads
// its two texts; answers the bar's size.
SIZE show_and_read(platform::ControlIndicator& bar, HWND w, platform::IndicatorForm form,
                   const Rect& monitor, const std::string& name, const std::string& message,
                   const std::string& button) {
  bar.show(monitor, form);
  RECT r{};
  EXPECT_TRUE(eventually([&] { return IsWindowVisible(w) && GetWindowRect(w, &r); }));
  std::this_thread::sleep_for(500ms);  // drawn in its new form
  GetWindowRect(w, &r);
  const Picture p = grab(r);
  std::ofstream(kDir / (name + ".ppm"), std::ios::binary) << ppm_of(p, 0, 0, p.w, p.h);
  std::cout << "barra: " << kUnixDir << "/" << name << ".ppm" << std::endl;
  const Box b = drawn_button(p);
  EXPECT_GT(b.right - b.left, 20) << name << ": no button drawn";
  if (b.right - b.left <= 20) return {p.w, p.h};
  const std::string message_read = read_part(p, 0, 0, b.left, p.h, name + "-messaggio", true);
  const std::string button_read = read_part(p, b.left, b.top, b.right - b.left + 1,
                                            b.bottom - b.top + 1, name + "-pulsante", false);
  EXPECT_NE(folded(message_read).find(folded(message)), std::string::npos)
      << name << ": " << message_read;
  EXPECT_NE(folded(button_read).find(folded(button)), std::string::npos)
      << name << ": " << button_read;
  return {p.w, p.h};
}

// The part run in a process of its own at the DPI the parent set: both forms,
// then (at scale 2) the control form on a monitor narrower than its single line.
TEST(Win32ControlBarOcrAtOneScale, DISABLED_BothFormsAndANarrowMonitor) {
  const int dpi = _wtoi(_wgetenv(kDpiVariable));
  platform::prepare_process();  // per-monitor aware, as the executable
  HDC screen = GetDC(nullptr);
  ASSERT_EQ(GetDeviceCaps(screen, LOGPIXELSY), dpi) << "Wine did not take LogPixels";
  ReleaseDC(nullptr, screen);
  std::atomic<int> presses{0};
  auto made = platform::ControlIndicator::Create(input::control_bar_texts(),
                                                 [&](platform::IndicatorForm) { ++presses; });
  ASSERT_TRUE(made) << made.error();
  HWND w = FindWindowW(L"VeltraBarraControllo", nullptr);
  const Rect primary{0, 0, 0, 0};
  const std::string at = fmt::format("-{}dpi", dpi);
  const SIZE control =
      show_and_read(**made, w, platform::IndicatorForm::control, primary, "barra-controllo" + at,
                    input::kControlBarMessage, input::kControlBarButton);
  const SIZE viewing =
      show_and_read(**made, w, platform::IndicatorForm::viewing, primary, "barra-visione" + at,
                    input::kViewingBarMessage, input::kViewingBarButton);
  if (dpi > 96) {
    const int narrow = control.cx * 3 / 5;
    const SIZE wrapped = show_and_read(
        **made, w, platform::IndicatorForm::control, {0, 0, narrow, GetSystemMetrics(SM_CYSCREEN)},
        "barra-stretta" + at, input::kControlBarMessage, input::kControlBarButton);
    EXPECT_LE(wrapped.cx, narrow);
    EXPECT_GT(wrapped.cy, control.cy * 3 / 2) << "the message did not wrap";
  }
  std::ofstream(kDir / ("misure" + at + ".txt"))
      << control.cx << " " << control.cy << " " << viewing.cx << " " << viewing.cy << "\n";
  EXPECT_EQ(presses.load(), 0);
}

constexpr wchar_t kDesktopKey[] = L"Control Panel\\Desktop";

// The user's LogPixels (Wine's desktop scale); nothing means unset.
std::optional<DWORD> log_pixels() {
  DWORD value = 0, size = sizeof value;
  if (RegGetValueW(HKEY_CURRENT_USER, kDesktopKey, L"LogPixels", RRF_RT_REG_DWORD, nullptr, &value,
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

void set_log_pixels(std::optional<DWORD> value) {
  HKEY desktop = nullptr;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &desktop, nullptr) != ERROR_SUCCESS)
    return;
  if (value)
    RegSetValueExW(desktop, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*value),
                   sizeof *value);
  else
    RegDeleteValueW(desktop, L"LogPixels");
  RegCloseKey(desktop);
}

// Runs the part above in a new process at `dpi`; true when it passed.
bool run_at_dpi(int dpi) {
  set_log_pixels(static_cast<DWORD>(dpi));
  SetEnvironmentVariableW(kDpiVariable, std::to_wstring(dpi).c_str());
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) +
                      L"\" --gtest_also_run_disabled_tests --gtest_color=no "
                      L"--gtest_filter=Win32ControlBarOcrAtOneScale.*";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  std::cout.flush();
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
    return false;
  WaitForSingleObject(pi.hProcess, 180000);
  DWORD status = 1;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  return status == 0;
}

TEST(Win32ControlBarOcr, BothTextsOfBothFormsReadBackAtScaleOneAndTwo) {
  fs::create_directories(kDir);
  const std::optional<DWORD> before = log_pixels();
  for (int dpi : {96, 192}) EXPECT_TRUE(run_at_dpi(dpi)) << "at " << dpi << " dpi";
  set_log_pixels(before);  // as it was, for the tests after this one
  // Twice the scale, about twice the size, in both forms.
  int one[4] = {}, two[4] = {};
  std::istringstream(read_file(kDir / "misure-96dpi.txt")) >> one[0] >> one[1] >> one[2] >> one[3];
  std::istringstream(read_file(kDir / "misure-192dpi.txt")) >> two[0] >> two[1] >> two[2] >> two[3];
  for (int i = 0; i < 4; ++i) {
    EXPECT_GT(one[i], 0);
    EXPECT_GE(two[i], one[i] * 17 / 10) << i;
  }
}

}  // namespace
}  // namespace veltra

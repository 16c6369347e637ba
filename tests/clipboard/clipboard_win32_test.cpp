// The Windows clipboard under Wine against an X client (xclip) on the display
// in DISPLAY: texts with accents and € both ways, a text that stays after its
// writer has ended, a clipboard without text, a busy clipboard.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "clipboard/clipboard_commands.h"
#include "clipboard/clipboard_text.h"
#include "platform/clipboard.h"
#include "support/wine_unix.h"

namespace veltra::platform {
namespace {

using namespace std::chrono_literals;
using veltra::testing::run_unix;
using veltra::testing::UnixTempFile;

const std::string kAccented = "è perché così? già, più € — 日本語 😀\nseconda riga";

/// Waits until `probe` answers `expected` (Wine's clipboard follows the X
/// selection on a thread of its own), and answers the last value seen. The
/// pause between probes is long: Wine drops an X change that arrives while
/// this process holds the clipboard open.
std::string eventually(const std::string& expected, const std::function<std::string()>& probe,
                       std::chrono::milliseconds timeout = 10s) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    seen = probe();
    if (seen == expected) break;
    std::this_thread::sleep_for(250ms);
  }
  return seen;
}

/// What an X program gets when it pastes.
std::string paste_in_x() {
  return run_unix("xclip -o -selection clipboard -t UTF8_STRING").value_or("<xclip non finito>");
}

/// Offers `text` on the X clipboard from xclip, which reads it, then serves it
/// from a background process of its own until another program takes the
/// clipboard.
void copy_in_x(const std::string& text) {
  UnixTempFile file("copy");
  ASSERT_TRUE(file.write(text));
  ASSERT_TRUE(run_unix("xclip -selection clipboard -t UTF8_STRING -i " + file.unix_path +
                       " >/dev/null 2>&1"));
}

std::string read_before_nul(Clipboard& clipboard) {
  auto raw = clipboard.read_text();
  return raw ? clipboard::text_before_nul(*raw) : "<errore: " + raw.error() + ">";
}

/// Sets the clipboard through Win32 directly (format, bytes).
bool set_clipboard(UINT format, const void* data, size_t size) {
  if (!OpenClipboard(nullptr)) return false;
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  bool ok = false;
  if (block) {
    std::memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
    ok = SetClipboardData(format, block) != nullptr;
    if (!ok) GlobalFree(block);
  }
  CloseClipboard();
  return ok;
}

// First: once Wine's clipboard thread has taken a text from X, another
// window of this process cannot always open the clipboard under Wine.
TEST(Win32Clipboard, ABusyClipboardFailsAfterRetrying) {
  // Another program's window holds the clipboard open.
  std::atomic<int> state{0};  // 1: holding, -1: could not, with the error in `error`
  std::atomic<bool> release{false};
  std::atomic<DWORD> error{0};
  std::thread holder([&] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VeltraClipboardHolder";
    RegisterClassW(&wc);
    HWND window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  wc.hInstance, nullptr);
    // Wine's own clipboard thread may have it open for a moment.
    bool opened = false;
    for (int attempt = 0; window && !opened && attempt < 200; ++attempt) {
      opened = OpenClipboard(window);
      if (!opened) std::this_thread::sleep_for(10ms);
    }
    if (opened) {
      state = 1;
      while (!release) std::this_thread::sleep_for(5ms);
      CloseClipboard();
    } else {
      error = GetLastError();
      state = -1;
    }
    if (window) DestroyWindow(window);
  });
  while (state == 0) std::this_thread::sleep_for(5ms);
  if (state != 1) holder.join();
  ASSERT_EQ(state, 1) << "the holder could not open the clipboard: error " << error;
  auto clipboard = Clipboard::Create();
  const Status written = clipboard->write_text("non arriva");
  EXPECT_FALSE(written);
  EXPECT_EQ(written.error(), "appunti occupati da un altro programma");
  EXPECT_FALSE(clipboard->read_text());
  release = true;
  holder.join();
  EXPECT_TRUE(clipboard->write_text("arriva"));
  EXPECT_EQ(read_before_nul(*clipboard), "arriva");
}

TEST(Win32Clipboard, TextWrittenHereIsPastedInX) {
  auto clipboard = Clipboard::Create();
  ASSERT_TRUE(clipboard->write_text(kAccented));
  EXPECT_EQ(eventually(kAccented, paste_in_x), kAccented);
  EXPECT_EQ(read_before_nul(*clipboard), kAccented);

  // An empty text empties the clipboard's text.
  ASSERT_TRUE(clipboard->write_text(""));
  EXPECT_EQ(eventually("", paste_in_x), "");
  EXPECT_EQ(read_before_nul(*clipboard), "");
}

/// `text` with each line feed as Windows texts end lines (Wine turns X's line
/// ends into these when it takes a text from X).
std::string windows_lines(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(Win32Clipboard, TextStaysPasteableAfterTheWriterEnds) {
  wchar_t here[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, here, MAX_PATH);
  std::wstring writer(here, n);
  writer = writer.substr(0, writer.find_last_of(L"\\/") + 1) + L"clipboard_writer_win32.exe";
  std::wstring line = L"\"" + writer + L"\" \"scritto e uscito: è € 😀\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(writer.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                             nullptr, &si, &pi))
      << GetLastError();
  ASSERT_EQ(WaitForSingleObject(pi.hProcess, 30000), WAIT_OBJECT_0);
  DWORD code = 99;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  ASSERT_EQ(code, 0u);

  const std::string expected = "scritto e uscito: è € 😀";
  EXPECT_EQ(eventually(expected, paste_in_x), expected);
  auto clipboard = Clipboard::Create();
  EXPECT_EQ(read_before_nul(*clipboard), expected);
}

TEST(Win32Clipboard, WithoutTextTheReadIsEmpty) {
  // A 1x1 bitmap only.
  struct {
    BITMAPINFOHEADER header;
    uint32_t pixel;
  } dib{};
  dib.header.biSize = sizeof(BITMAPINFOHEADER);
  dib.header.biWidth = 1;
  dib.header.biHeight = 1;
  dib.header.biPlanes = 1;
  dib.header.biBitCount = 32;
  dib.header.biCompression = BI_RGB;
  ASSERT_TRUE(set_clipboard(CF_DIB, &dib, sizeof dib));
  auto clipboard = Clipboard::Create();
  auto text = clipboard->read_text();
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(*text, "");
}

TEST(Win32Clipboard, ReadStopsAtAnEmbeddedNul) {
  const wchar_t stored[] = L"prima\0dopo";  // and the terminator
  ASSERT_TRUE(set_clipboard(CF_UNICODETEXT, stored, sizeof stored));
  auto clipboard = Clipboard::Create();
  EXPECT_EQ(read_before_nul(*clipboard), "prima");
}

TEST(Win32Clipboard, TextThatIsNotUtf16IsAReadFailure) {
  const wchar_t stored[] = {L'a', 0xD800, L'b', 0};  // an unpaired surrogate
  ASSERT_TRUE(set_clipboard(CF_UNICODETEXT, stored, sizeof stored));
  auto clipboard = Clipboard::Create();
  EXPECT_FALSE(clipboard->read_text());
}

TEST(Win32Clipboard, CommandsThroughTheWindowsClipboard) {
  auto clipboard = Clipboard::Create();
  const CommandResult written = clipboard::scrivi_appunti(*clipboard, std::string("a\0b €", 7));
  ASSERT_TRUE(written.ok) << written.value.dump();
  EXPECT_EQ(eventually("ab €", paste_in_x), "ab €");  // without the NUL
  const CommandResult read = clipboard::leggi_appunti(*clipboard);
  ASSERT_TRUE(read.ok);
  EXPECT_EQ(read.value.dump(), R"({"s":"ab €","tronc":false})");
}

TEST(Win32Clipboard, TextCopiedInXIsReadHere) {
  auto clipboard = Clipboard::Create();
  const std::string expected = windows_lines(kAccented);
  // Wine now and then fails to hand over a text it has just taken from X (the
  // read then fails with "invalid handle" until the next copy): copy again.
  std::string got;
  for (int attempt = 0; attempt < 3 && got != expected; ++attempt) {
    copy_in_x(kAccented);
    ASSERT_EQ(eventually(kAccented, paste_in_x), kAccented);  // xclip serves it
    got = eventually(
        expected, [&] { return read_before_nul(*clipboard); }, 4s);
  }
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace veltra::platform

// The Windows clipboard's CF_UNICODETEXT, opened without an owner window for
// the length of one call.

#include <windows.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "platform/clipboard.h"

namespace veltra::platform {
namespace {

// Another program may hold the clipboard for a moment (a clipboard manager
// reading what was just copied): wait a little before giving up.
constexpr int kOpenAttempts = 10;
// Ten attempts have nine pauses between them, so a busy clipboard blocks the calling thread for at
// least 45 ms before the failure is reported.
constexpr auto kOpenPause = std::chrono::milliseconds(5);

std::string system_text(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, hence
  // the cast of a pointer's address; LocalFree below releases it. IGNORE_INSERTS is needed because
  // no arguments are supplied for placeholders in the message.
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0) {
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    text.resize(static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), text.data(), bytes, nullptr,
                        nullptr);
  }
  if (buffer) LocalFree(buffer);
  // System messages usually end in a line break, which would separate the text from the number
  // added below: "Access is denied.\r\n" with code 5 becomes "Access is denied. (errore 5)".
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) return fmt::format("errore {}", code);
  return fmt::format("{} (errore {})", text, code);
}

// UTF-8 to UTF-16 and back, refusing what is not well formed.
bool to_utf16(std::string_view utf8, std::wstring& out) {
  out.clear();
  // The conversion call rejects a zero length, so empty text is answered here as a success.
  if (utf8.empty()) return true;
  // The first call only counts the UTF-16 units and the second fills the buffer. The flag makes
  // malformed input fail instead of being replaced: false then reaches write_text() as an error.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                             static_cast<int>(utf8.size()), out.data(), n) == n;
}

bool to_utf8(std::wstring_view utf16, std::string& out) {
  out.clear();
  if (utf16.empty()) return true;
  // Same two passes as to_utf16(). WC_ERR_INVALID_CHARS makes an unpaired surrogate fail rather
  // than turn into a replacement character.
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(),
                                    static_cast<int>(utf16.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  out.resize(static_cast<size_t>(n));
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(),
                             static_cast<int>(utf16.size()), out.data(), n, nullptr, nullptr) == n;
}

/// The clipboard, open for this thread while the object lives.
class OpenClipboardScope {
 public:
  // The constructor cannot return a failure, so callers must check open() before any other
  // clipboard call.
  OpenClipboardScope() {
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(kOpenPause);
      if (OpenClipboard(nullptr)) {
        open_ = true;
        return;
      }
    }
  }
  ~OpenClipboardScope() {
    // Closes only what this object opened; a clipboard left open would keep other programs out.
    if (open_) CloseClipboard();
  }
  OpenClipboardScope(const OpenClipboardScope&) = delete;
  OpenClipboardScope& operator=(const OpenClipboardScope&) = delete;
  bool open() const { return open_; }

 private:
  bool open_ = false;
};

/// A movable global memory block, freed unless handed over with release().
class GlobalBlock {
 public:
  // SetClipboardData requires movable memory. A failed allocation shows as a null get().
  explicit GlobalBlock(size_t bytes) : handle_(GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes)) {}
  ~GlobalBlock() {
    if (handle_) GlobalFree(handle_);
  }
  GlobalBlock(const GlobalBlock&) = delete;
  GlobalBlock& operator=(const GlobalBlock&) = delete;
  HGLOBAL get() const { return handle_; }
  // Clears the handle, so the destructor no longer frees the block.
  HGLOBAL release() { return std::exchange(handle_, nullptr); }

 private:
  HGLOBAL handle_;
};

/// A locked global memory block.
class GlobalLockScope {
 public:
  explicit GlobalLockScope(HGLOBAL handle) : handle_(handle), data_(GlobalLock(handle)) {}
  ~GlobalLockScope() {
    // Unlocks only after a successful lock, keeping the block's lock count balanced.
    if (data_) GlobalUnlock(handle_);
  }
  GlobalLockScope(const GlobalLockScope&) = delete;
  GlobalLockScope& operator=(const GlobalLockScope&) = delete;
  void* data() const { return data_; }

 private:
  HGLOBAL handle_;
  void* data_;
};

constexpr const char* kBusy = "appunti occupati da un altro programma";

class Win32Clipboard final : public Clipboard {
 public:
  Expected<std::string> read_text() override {
    using R = Expected<std::string>;
    OpenClipboardScope clipboard;
    if (!clipboard.open()) return R::failure(kBusy);
    // A clipboard without text, such as one holding only a picture, is an empty result and not an
    // error.
    if (!IsClipboardFormatAvailable(CF_UNICODETEXT)) return std::string();
    // The handle still belongs to the clipboard: it must not be freed, and is usable only while
    // the clipboard is open.
    const HANDLE data = GetClipboardData(CF_UNICODETEXT);
    if (!data)
      return R::failure("lettura degli appunti non riuscita: " + system_text(GetLastError()));
    // Declared after `clipboard`, so it is destroyed first: the block is unlocked before the
    // clipboard closes.
    GlobalLockScope lock(data);
    if (!lock.data())
      return R::failure("lettura degli appunti non riuscita: " + system_text(GetLastError()));
    // The block may be larger than the text; nothing after the terminator is
    // the text's, so the conversion stops there (the terminator included).
    const size_t units = GlobalSize(data) / sizeof(wchar_t);
    const auto* text = static_cast<const wchar_t*>(lock.data());
    size_t length = 0;
    while (length < units && text[length] != L'\0') ++length;
    if (length < units) ++length;
    std::string utf8;
    if (!to_utf8(std::wstring_view(text, length), utf8))
      return R::failure("il testo degli appunti non è UTF-16 valido");
    return utf8;
  }

  Status write_text(std::string_view utf8) override {
    std::wstring text;
    // Conversion and allocation come before the clipboard is opened, so a failure in either leaves
    // its present content untouched and other programs are not kept waiting.
    if (!to_utf16(utf8, text)) return Status::failure("testo non in UTF-8 valido");
    // One unit more than the text, for the terminator: "ciao" takes 5 units, 10 bytes.
    GlobalBlock block((text.size() + 1) * sizeof(wchar_t));
    if (!block.get())
      return Status::failure("memoria per gli appunti non disponibile: " +
                             system_text(GetLastError()));
    {
      // The inner scope ends the lock before the block is handed to the clipboard.
      GlobalLockScope lock(block.get());
      if (!lock.data())
        return Status::failure("memoria per gli appunti non disponibile: " +
                               system_text(GetLastError()));
      // The block is zero-filled: the terminator is already there.
      std::copy(text.begin(), text.end(), static_cast<wchar_t*>(lock.data()));
    }
    OpenClipboardScope clipboard;
    if (!clipboard.open()) return Status::failure(kBusy);
    (void)EmptyClipboard();
    // If this fails the block is still ours, and its destructor frees it on return.
    if (!SetClipboardData(CF_UNICODETEXT, block.get()))
      return Status::failure("scrittura degli appunti non riuscita: " +
                             system_text(GetLastError()));
    // Must follow the successful hand-over: without it the destructor would free memory that the
    // clipboard now uses.
    block.release();  // the clipboard owns it now
    return {};
  }
};

}  // namespace

// Creating the object does not touch the clipboard; it is opened anew in each read or write.
std::unique_ptr<Clipboard> Clipboard::Create() {
  return std::make_unique<Win32Clipboard>();
}

}  // namespace veltra::platform

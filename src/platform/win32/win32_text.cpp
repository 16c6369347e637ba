/*
 * Supplies UTF-8 and UTF-16 conversions for Windows calls and turns error codes into readable
 * messages. Each conversion measures first and then fills, giving an empty string if measuring
 * fails.
 */
#include "platform/win32/win32_text.h"

#include <fmt/format.h>

namespace veltra::platform::win32 {

std::string to_utf8(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::string error_text(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // This view points into the system's buffer, so LocalFree must wait until the text has been
  // formatted. If no message was found, n is 0 and the code alone is reported.
  std::wstring_view message(buffer, n);
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
    message.remove_suffix(1);
  std::string text = message.empty() ? fmt::format("errore di sistema {}", code)
                                     : fmt::format("{} ({})", to_utf8(message), code);
  LocalFree(buffer);
  return text;
}

std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int in = static_cast<int>(utf8.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), in, out.data(), n);
  return out;
}

std::wstring environment_variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    const DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    // Zero stands for an unset variable and for one set to nothing; both give an empty string.
    if (n == 0) return {};
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    // Looping instead of retrying once also covers a value that grows between two calls.
    value.resize(n);
  }
}

std::string last_error_text() {
  // The code is read before anything else runs, because later system calls may overwrite it.
  return error_text(GetLastError());
}

}  // namespace veltra::platform::win32

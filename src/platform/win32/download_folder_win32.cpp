#include "platform/download_folder.h"

#include <windows.h>

#include <string>

namespace veltra::platform {
namespace {

// The variable's value as UTF-16, or empty when it is unset, empty or not
// valid Unicode (an unpaired surrogate).
std::wstring variable(const wchar_t* name) {
  std::wstring value;
  for (DWORD size = 256;;) {
    value.resize(size);
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(name, value.data(), size);
    if (n == 0) return {};
    if (n < size) {
      value.resize(n);
      break;
    }
    size = n;  // too small: n is the size needed, terminator included
  }
  // Strict conversion to UTF-8 refuses unpaired surrogates.
  if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, value.data(),
                          static_cast<int>(value.size()), nullptr, 0, nullptr, nullptr) <= 0)
    return {};
  return value;
}

}  // namespace

std::filesystem::path user_home() {
  // Environment read as UTF-16: the narrow environment would pass through the
  // ANSI code page and lose every character outside it.
  for (const wchar_t* name : {L"USERPROFILE", L"HOME"}) {
    if (std::wstring v = variable(name); !v.empty()) return std::filesystem::path(std::move(v));
  }
  return ".";
}

}  // namespace veltra::platform

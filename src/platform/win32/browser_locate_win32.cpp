/*
 * Looks for a browser's executable, Edge before Chrome, and returns the first path that is an
 * existing regular file. A program named in VELTRA_CHROMIUM replaces that search: if it is not
 * found, the installed browsers are not tried. Otherwise each browser is looked up in the
 * registry's App Paths, machine-wide before per-user, and then below the program folders. An empty
 * result says only that nothing was found, not why.
 */
#include <windows.h>

#include <array>

#include "platform/browser_process.h"
#include "platform/win32/win32_text.h"

namespace veltra::platform {
namespace fs = std::filesystem;
using win32::environment_variable;

namespace {

// The error_code overload does not throw: a path that cannot be queried counts as no file.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

/// The default value of the browser's App Paths key, in either registry view.
std::optional<fs::path> from_app_paths(HKEY root, const std::wstring& exe) {
  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + exe;
  for (REGSAM view : {KEY_WOW64_64KEY, KEY_WOW64_32KEY}) {
    HKEY k = nullptr;
    if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_QUERY_VALUE | view, &k) != ERROR_SUCCESS)
      continue;
    // REG_EXPAND_SZ values are expanded and count as REG_SZ.
    const DWORD flags = RRF_RT_REG_SZ;
    std::wstring value(MAX_PATH, L'\0');
    DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    LSTATUS rc = ::RegGetValueW(k, nullptr, nullptr, flags, nullptr, value.data(), &bytes);
    if (rc == ERROR_MORE_DATA) {
      // The failed call left the needed size in `bytes`: 600 bytes give a buffer of 301 units.
      value.resize(bytes / sizeof(wchar_t) + 1);
      bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
      rc = ::RegGetValueW(k, nullptr, nullptr, flags, nullptr, value.data(), &bytes);
    }
    ::RegCloseKey(k);
    if (rc != ERROR_SUCCESS) continue;
    // Cuts the oversized buffer at the terminator, so that back() below is the text's last
    // character.
    value.resize(::wcsnlen(value.c_str(), value.size()));
    if (value.size() >= 2 && value.front() == L'"' && value.back() == L'"')
      value = value.substr(1, value.size() - 2);
    if (!value.empty() && is_file(value)) return fs::path(value);
  }
  return std::nullopt;
}

std::optional<fs::path> named_by_environment(const std::wstring& named) {
  const fs::path p(named);
  if (p.has_parent_path()) return is_file(p) ? std::optional<fs::path>(p) : std::nullopt;
  std::wstring found(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::SearchPathW(nullptr, named.c_str(), L".exe", static_cast<DWORD>(found.size()),
                                  found.data(), nullptr);
    if (n == 0) return std::nullopt;
    // On success the count excludes the terminator, otherwise it is the size needed with it: a
    // 300-character path first returns 301, then 300 in a buffer of 301.
    if (n < found.size()) {
      found.resize(n);
      break;
    }
    found.resize(n);
  }
  return is_file(found) ? std::optional<fs::path>(found) : std::nullopt;
}

}  // namespace

std::optional<fs::path> find_browser() {
  if (const std::wstring named = environment_variable(L"VELTRA_CHROMIUM"); !named.empty())
    return named_by_environment(named);
  struct Browser {
    const wchar_t* exe;
    const wchar_t* folder;  // below the program folders
  };
  static constexpr std::array<Browser, 2> kBrowsers = {{
      {L"msedge.exe", L"Microsoft\\Edge\\Application"},
      {L"chrome.exe", L"Google\\Chrome\\Application"},
  }};
  for (const Browser& b : kBrowsers) {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
      if (auto p = from_app_paths(root, b.exe)) return p;
    for (const wchar_t* base : {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA"}) {
      const std::wstring dir = environment_variable(base);
      // An empty base would leave a relative path, tested against the current directory.
      if (dir.empty()) continue;
      const fs::path candidate = fs::path(dir) / b.folder / b.exe;
      if (is_file(candidate)) return candidate;
    }
  }
  return std::nullopt;
}

}  // namespace veltra::platform

#pragma once

// Small Win32 file helpers for the tests of the Windows backends: everything
// goes through the wide API, so names reach the file system exactly.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace veltra::testing {

inline std::wstring wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                    static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                      out.data(), n);
  return out;
}

inline std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

/// Sets an environment variable (or removes it) for the life of the object.
class EnvVarW {
 public:
  EnvVarW(const wchar_t* name, const wchar_t* value) : name_(name) {
    wchar_t buf[32768];
    const DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    if (n > 0 && n < 32768) saved_ = std::wstring(buf, n);
    SetEnvironmentVariableW(name, value);
  }
  ~EnvVarW() { SetEnvironmentVariableW(name_, saved_ ? saved_->c_str() : nullptr); }
  EnvVarW(const EnvVarW&) = delete;
  EnvVarW& operator=(const EnvVarW&) = delete;

 private:
  const wchar_t* name_;
  std::optional<std::wstring> saved_;
};

/// A new, empty folder in the temporary folder, its name starting with
/// `prefix`. Throws when none can be made.
inline std::filesystem::path make_temp_dir(const std::wstring& prefix) {
  static std::atomic<int> counter{0};
  wchar_t tmp[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, tmp);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path p =
        std::filesystem::path(tmp) / (prefix + L"-" + std::to_wstring(GetCurrentProcessId()) +
                                      L"-" + std::to_wstring(counter++));
    if (CreateDirectoryW(p.c_str(), nullptr)) return p;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  throw std::runtime_error("temporary folder not created");
}

inline bool name_exists(const std::filesystem::path& p) {
  return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::optional<std::string> read_all(const std::filesystem::path& p) {
  HANDLE h =
      CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string out;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
  CloseHandle(h);
  return out;
}

inline bool write_all(const std::filesystem::path& p, std::string_view content) {
  HANDLE h = CreateFileW(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  const bool ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &n, nullptr) &&
                  n == content.size();
  CloseHandle(h);
  return ok;
}

/// The names in a folder as the file system holds them (UTF-16), "." and ".." left out.
inline std::vector<std::wstring> names_in(const std::filesystem::path& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder / L"*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  std::sort(names.begin(), names.end());
  return names;
}

/// Removes a folder and everything in it.
inline void remove_tree(const std::filesystem::path& p) {
  std::error_code ignored;
  std::filesystem::remove_all(p, ignored);
}

}  // namespace veltra::testing

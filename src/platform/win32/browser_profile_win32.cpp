/*
 * Reserves one of a fixed number of browser profile folders for this process, so that instances
 * running together do not share one. Each folder has a lock file beside it under the user's local
 * application data, and keeping that file open is the claim. Numbers are tried from 1 upwards, so
 * the lowest free one is taken.
 */
#include <shlobj.h>
#include <windows.h>

#include "platform/browser_process.h"
#include "platform/browser_profile_names.h"
#include "platform/win32/win32_text.h"

namespace veltra::platform {
namespace fs = std::filesystem;
using win32::error_text;
using win32::to_utf8;

namespace {

std::wstring local_app_data() {
  if (std::wstring dir = win32::environment_variable(L"LOCALAPPDATA"); !dir.empty()) return dir;
  wchar_t* known = nullptr;
  std::wstring dir;
  if (SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &known))) dir = known;
  ::CoTaskMemFree(known);
  return dir;
}

}  // namespace

Expected<fs::path> claim_profile_dir() {
  using R = Expected<fs::path>;
  const std::wstring root = local_app_data();
  if (root.empty()) return R::failure("cartella dei dati locali non definita (LOCALAPPDATA)");
  const fs::path base = fs::path(root) / L"BrelvaneHelpdesk";
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return R::failure(to_utf8(base.wstring()) + ": " + ec.message());
  for (int n = 1; n <= kMaxBrowserProfiles; ++n) {
    const std::wstring name = win32::widen(browser_profile_name(n));
    const fs::path lock = base / (name + L".lock");
    // Opened without sharing and kept open (not inheritable) for the rest of
    // the run: another instance cannot open it until this process ends,
    // however it ends.
    HANDLE h = ::CreateFileW(lock.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    // The profile folder itself is not created here, only its parent and the lock file.
    if (h != INVALID_HANDLE_VALUE) return base / name;
    const DWORD error = ::GetLastError();
    // A sharing violation means the number is in use and the next is tried; other errors end the
    // search.
    if (error != ERROR_SHARING_VIOLATION)
      return R::failure(to_utf8(lock.wstring()) + ": " + error_text(error));
  }
  return R::failure(kAllProfilesTaken);
}

}  // namespace veltra::platform

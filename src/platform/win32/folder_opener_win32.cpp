#include "platform/folder_opener.h"

#include <windows.h>
// After windows.h, which it needs.
#include <objbase.h>
#include <shellapi.h>

#include "platform/win32/win32_text.h"

namespace veltra::platform {
namespace {

class Win32FolderOpener final : public FolderOpener {
 public:
  Status open(const std::filesystem::path& folder) override {
    // The shell's own "open" verb: Explorer shows the folder; the call returns
    // once the request is handed over. The shell asks for COM on the calling
    // thread; an apartment already there (of any kind) serves as well.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    struct ComScope {
      bool owned;
      ~ComScope() {
        if (owned) CoUninitialize();
      }
    } scope{SUCCEEDED(com)};
    SetLastError(ERROR_SUCCESS);
    const HINSTANCE r =
        ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    if (reinterpret_cast<INT_PTR>(r) > 32) return Status();
    const DWORD code = GetLastError();
    // ShellExecute's own small codes are system error codes too (2: file not found).
    return Status::failure(win32::error_text(
        code != ERROR_SUCCESS ? code : static_cast<DWORD>(reinterpret_cast<INT_PTR>(r))));
  }
};

}  // namespace

std::unique_ptr<FolderOpener> FolderOpener::Create() {
  return std::make_unique<Win32FolderOpener>();
}

}  // namespace veltra::platform

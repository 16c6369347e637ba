// Puts its argument (UTF-16 from the command line) on the clipboard through
// the host's Windows clipboard and ends: the clipboard tests check that the
// text stays pasteable after its writer is gone.

#include <windows.h>

#include <shellapi.h>

#include <string>

#include "platform/clipboard.h"

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv == nullptr || argc != 2) return 2;
  const std::wstring text = argv[1];
  LocalFree(argv);
  std::string utf8(text.size() * 4, '\0');
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                    utf8.data(), static_cast<int>(utf8.size()), nullptr, nullptr);
  utf8.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return veltra::platform::Clipboard::Create()->write_text(utf8) ? 0 : 1;
}

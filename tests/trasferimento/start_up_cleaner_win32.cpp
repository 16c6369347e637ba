// Another instance of the program starting up, over and over: removes the
// partial files of a download folder that no reception holds, as the host
// does at start-up, until told to stop.
//   start_up_cleaner_win32 <folder> <ready file> <stop file>
// Creates <ready file> after its first round; ends when <stop file> exists
// (or after a minute).
#include <windows.h>

#include <chrono>
#include <filesystem>

#include "trasferimento/incoming_file_store.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 2;
  const std::filesystem::path folder = argv[1];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool first = true;
  while (GetFileAttributesW(argv[3]) == INVALID_FILE_ATTRIBUTES &&
         std::chrono::steady_clock::now() < deadline) {
    veltra::trasferimento::remove_leftover_partials(folder);
    if (first) {
      first = false;
      CloseHandle(CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    }
  }
  return 0;
}

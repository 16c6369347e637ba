#include <windows.h>

#include <string>

#include "platform/console_output.h"

namespace veltra::platform {
namespace {

// A windowed program has standard handles only when whoever started it
// redirected them; without one the line is dropped.
void write_line(DWORD which, std::string_view line) {
  const HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  const char* p = buf.data();
  size_t left = buf.size();
  // One write for the whole line; the loop only finishes a write cut short by
  // a pipe that is nearly full.
  while (left > 0) {
    DWORD written = 0;
    const DWORD chunk = left > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(left);
    if (!WriteFile(h, p, chunk, &written, nullptr) || written == 0) return;
    p += written;
    left -= written;
  }
}

}  // namespace

void write_stdout_line(std::string_view line) {
  write_line(STD_OUTPUT_HANDLE, line);
}
void write_stderr_line(std::string_view line) {
  write_line(STD_ERROR_HANDLE, line);
}

}  // namespace veltra::platform

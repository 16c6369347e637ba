#include "platform/console_output.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace veltra::platform {
namespace {

void write_line(int fd, std::string_view line) {
  std::string buf;
  buf.reserve(line.size() + 1);
  buf.append(line);
  buf.push_back('\n');
  const char* p = buf.data();
  size_t left = buf.size();
  // One write for the whole line; the loop only finishes a write cut short by
  // a pipe that is nearly full.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

void write_stdout_line(std::string_view line) {
  write_line(STDOUT_FILENO, line);
}
void write_stderr_line(std::string_view line) {
  write_line(STDERR_FILENO, line);
}

}  // namespace veltra::platform

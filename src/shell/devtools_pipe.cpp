#include "shell/devtools_pipe.h"

#include <unistd.h>

#include <cerrno>

namespace veltra::shell {

void MessageFramer::feed(std::string_view bytes, std::vector<std::string>& out) {
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\0') continue;
    buffer_.append(bytes.substr(start, i - start));
    out.push_back(std::move(buffer_));
    buffer_.clear();
    start = i + 1;
  }
  buffer_.append(bytes.substr(start));
}

DevToolsPipe::~DevToolsPipe() {
  ::close(to_);
  ::close(from_);
}

bool DevToolsPipe::send(std::string_view text) {
  std::string msg(text);
  msg.push_back('\0');
  const char* p = msg.data();
  size_t left = msg.size();
  while (left > 0) {
    ssize_t n = ::write(to_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool DevToolsPipe::receive(std::vector<std::string>& out) {
  char buf[1 << 16];
  while (out.empty()) {
    ssize_t n = ::read(from_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    framer_.feed(std::string_view(buf, static_cast<size_t>(n)), out);
  }
  return true;
}

}  // namespace veltra::shell

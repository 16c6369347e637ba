/*
 * Carries NUL-ended messages over the browser pipe: send() adds the terminator, and receive()
 * reads until the framer has completed at least one message, whose pieces may span several reads.
 */
#include "shell/devtools_pipe.h"

namespace veltra::shell {

void MessageFramer::feed(std::string_view bytes, std::vector<std::string>& out) {
  size_t start = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\0') continue;
    buffer_.append(bytes.substr(start, i - start));
    out.push_back(std::move(buffer_));
    // A moved-from string has an unspecified value, so it must be emptied before the next message.
    buffer_.clear();
    start = i + 1;
  }
  buffer_.append(bytes.substr(start));
}

bool DevToolsPipe::send(std::string_view text) {
  std::string msg(text);
  msg.push_back('\0');
  std::lock_guard lock(send_mu_);
  return pipe_->write(msg);
}

bool DevToolsPipe::receive(std::vector<std::string>& out) {
  char buf[1 << 16];
  // If `out` already holds messages on entry, this returns true without reading.
  while (out.empty()) {
    const size_t n = pipe_->read(buf);
    if (n == 0) return false;
    framer_.feed(std::string_view(buf, n), out);
  }
  return true;
}

}  // namespace veltra::shell

#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace veltra::testing {

/// Redirects a file descriptor (1 or 2) into a temporary file for the life of
/// the object, so tests can read exactly the lines the host wrote.
class CapturedOutput {
 public:
  explicit CapturedOutput(int fd) : fd_(fd) {
    std::fflush(nullptr);
    saved_ = ::dup(fd_);
    tmp_ = std::tmpfile();
    ::dup2(::fileno(tmp_), fd_);
  }
  ~CapturedOutput() {
    ::dup2(saved_, fd_);
    ::close(saved_);
    std::fclose(tmp_);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  /// Everything written so far.
  std::string text() const {
    std::string out;
    char buf[4096];
    const off_t end = ::lseek(::fileno(tmp_), 0, SEEK_END);
    for (off_t at = 0; at < end;) {
      const ssize_t n = ::pread(::fileno(tmp_), buf, sizeof buf, at);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }

 private:
  int fd_;
  int saved_ = -1;
  std::FILE* tmp_ = nullptr;
};

}  // namespace veltra::testing

#pragma once

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <string>

namespace veltra::testing {

#ifdef _WIN32

/// Redirects a file descriptor (1 or 2) into a temporary file for the life of
/// the object, so tests can read exactly the lines the host wrote. The file is
/// read through a handle of its own, so reading never moves the position the
/// host writes at.
class CapturedOutput {
 public:
  explicit CapturedOutput(int fd) : fd_(fd) {
    static std::atomic<unsigned> counter{0};
    std::fflush(nullptr);
    path_ = std::filesystem::temp_directory_path() /
            ("veltra-output-" + std::to_string(::GetCurrentProcessId()) + "-" +
             std::to_string(counter++) + ".txt");
    saved_ = ::_dup(fd_);
    const int file =
        ::_wopen(path_.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    ::_dup2(file, fd_);
    ::_close(file);
  }
  ~CapturedOutput() {
    std::fflush(nullptr);
    ::_dup2(saved_, fd_);
    ::_close(saved_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  /// Everything written so far.
  std::string text() const {
    std::ifstream in(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  int fd_;
  int saved_ = -1;
  std::filesystem::path path_;
};

#else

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

#endif

}  // namespace veltra::testing

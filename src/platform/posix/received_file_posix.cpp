// POSIX files for the incoming file store. A file being received is held by an
// exclusive flock(2) on its open descriptor: the kernel drops it when the
// process ends, however it ends, which is what tells a live reception from one
// a killed process left behind.
#include "platform/received_file.h"

#include <fcntl.h>
#include <stdio.h>  // renameat2
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace veltra::platform {
namespace {

std::string system_text(int error) {
  return std::strerror(error);
}

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

/// Takes the exclusive lock without waiting; false when someone else has it.
bool try_hold(int fd) {
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  return r == 0;
}

/// Whether `path` still names the file open on `fd`.
bool still_named(int fd, const std::filesystem::path& path) {
  struct stat open_file {};
  struct stat named {};
  return ::fstat(fd, &open_file) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

}  // namespace

FileCreation ReceivedFile::create_new(const std::filesystem::path& path) {
  FileCreation c;
  // Between the creation and the lock, a clean-up in another process may take
  // the new file for an abandoned one: then the name is tried again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST)
        c.exists = true;
      else
        c.error = system_text(errno);
      return c;
    }
    if (try_hold(fd) && still_named(fd, path)) {
      c.file.emplace(ReceivedFile(fd, path));
      return c;
    }
    ::close(fd);
  }
  c.exists = true;
  return c;
}

ReceivedFile::ReceivedFile(ReceivedFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), path_(std::move(other.path_)) {}

ReceivedFile& ReceivedFile::operator=(ReceivedFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNoHandle);
    path_ = std::move(other.path_);
  }
  return *this;
}

ReceivedFile::~ReceivedFile() {
  close();
}

void ReceivedFile::close() {
  if (handle_ != kNoHandle) ::close(static_cast<int>(std::exchange(handle_, kNoHandle)));
}

Status ReceivedFile::write_at(uint64_t offset, std::span<const uint8_t> bytes) {
  const int fd = static_cast<int>(handle_);
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      while (::ftruncate(fd, static_cast<off_t>(offset)) != 0 && errno == EINTR) {
      }
      return Status::failure(system_text(error));
    }
    done += static_cast<size_t>(n);
  }
  return Status();
}

Status ReceivedFile::flush() {
  const int fd = static_cast<int>(handle_);
  if (::fsync(fd) != 0) return Status::failure(system_text(errno));
  return Status();
}

Expected<uint64_t> ReceivedFile::size() const {
  const int fd = static_cast<int>(handle_);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Expected<uint64_t>::failure(system_text(errno));
  return static_cast<uint64_t>(st.st_size);
}

FileMove ReceivedFile::move_to(const std::filesystem::path& to) {
  FileMove m;
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    path_ = to;
    m.moved = true;
    return m;
  }
  if (errno == EEXIST) {
    m.name_taken = true;
    return m;
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
    m.error = system_text(errno);
    return m;
  }
  // A file system without the no-replace rename: a new link never replaces either.
  if (::link(path_.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST)
      m.name_taken = true;
    else
      m.error = system_text(errno);
    return m;
  }
  // Should the old name stay, it is a partial name: the next start-up removes it.
  ::unlink(path_.c_str());
  path_ = to;
  m.moved = true;
  return m;
}

void ReceivedFile::discard() {
  if (handle_ != kNoHandle && still_named(static_cast<int>(handle_), path_))
    ::unlink(path_.c_str());
  close();
}

bool remove_abandoned(const std::filesystem::path& path) {
  const int fd =
      open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  // The lock is kept until the name is gone, so no reception can take the file meanwhile.
  const bool removed = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && try_hold(fd) &&
                       still_named(fd, path) && ::unlink(path.c_str()) == 0;
  ::close(fd);
  return removed;
}

std::optional<std::string> read_abandoned(const std::filesystem::path& path, uint64_t max_bytes) {
  const int fd =
      open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> content;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) <= max_bytes && try_hold(fd)) {
    std::string bytes(static_cast<size_t>(st.st_size), '\0');
    size_t done = 0;
    bool failed = false;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failed = true;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    if (!failed) {
      bytes.resize(done);
      content = std::move(bytes);
    }
  }
  ::close(fd);
  return content;
}

}  // namespace veltra::platform

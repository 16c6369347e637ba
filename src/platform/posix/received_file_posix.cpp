#include "platform/received_file.h"

#include <fcntl.h>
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

}  // namespace

FileCreation ReceivedFile::create_new(const std::filesystem::path& path) {
  FileCreation c;
  int fd;
  do {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0) {
    c.file.emplace(ReceivedFile(fd));
  } else if (errno == EEXIST) {
    c.exists = true;
  } else {
    c.error = system_text(errno);
  }
  return c;
}

ReceivedFile::ReceivedFile(ReceivedFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)) {}

ReceivedFile& ReceivedFile::operator=(ReceivedFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kNoHandle);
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

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace veltra::platform

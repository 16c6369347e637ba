/*
 * Creates a file that must not exist yet, writes blocks at given offsets, and reports failures as
 * text in the returned values. A descriptor has one owner: moves take it and leave -1 behind, and
 * closing makes the same exchange, so it is closed once. Writing, flushing and asking the size
 * need an open descriptor, as create_new supplies.
 */
#include "trasferimento/received_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace veltra::trasferimento {
namespace {

std::string system_text(int error) {
  return std::strerror(error);
}

}  // namespace

FileCreation ReceivedFile::create_new(const std::filesystem::path& path) {
  FileCreation c;
  int fd;
  // A signal can interrupt the open, so EINTR is retried. O_EXCL turns an existing name into
  // EEXIST, kept apart from other errors.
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

ReceivedFile::ReceivedFile(ReceivedFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

ReceivedFile& ReceivedFile::operator=(ReceivedFile&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

ReceivedFile::~ReceivedFile() {
  close();
}

void ReceivedFile::close() {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

Status ReceivedFile::write_at(uint64_t offset, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    // Zero bytes written sets no errno, so it counts as a full disk. The error is saved before
    // ftruncate can change errno. Cutting back to offset drops a partial block: 600 of 1000 bytes
    // written at 4096 leave the file ending at 4096.
    if (n <= 0) {
      const int error = n < 0 ? errno : ENOSPC;
      while (::ftruncate(fd_, static_cast<off_t>(offset)) != 0 && errno == EINTR) {
      }
      return Status::failure(system_text(error));
    }
    done += static_cast<size_t>(n);
  }
  return Status();
}

Status ReceivedFile::flush() {
  if (::fsync(fd_) != 0) return Status::failure(system_text(errno));
  return Status();
}

Expected<uint64_t> ReceivedFile::size() const {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return Expected<uint64_t>::failure(system_text(errno));
  return static_cast<uint64_t>(st.st_size);
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace veltra::trasferimento

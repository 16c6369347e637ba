// The received-file writer on Windows. The file is a Win32 handle; the object
// keeps it as a C runtime descriptor that owns the handle (_open_osfhandle),
// so closing the descriptor closes the handle.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <utility>

#include "platform/win32/win32_text.h"
#include "trasferimento/received_file.h"

namespace veltra::trasferimento {
namespace {

using platform::win32::error_text;

HANDLE handle_of(int fd) {
  return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Whether something (a file, a folder, a file waiting for deletion) holds the name.
bool name_taken(const std::filesystem::path& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD e = GetLastError();
  return e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND;
}

Status cut_back(HANDLE h, uint64_t offset, DWORD error) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (SetFilePointerEx(h, at, nullptr, FILE_BEGIN)) SetEndOfFile(h);
  return Status::failure(error_text(error));
}

}  // namespace

FileCreation ReceivedFile::create_new(const std::filesystem::path& path) {
  FileCreation c;
  // The wide path: the name reaches the file system exactly, whatever the ANSI code page.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ||
        (e == ERROR_ACCESS_DENIED && name_taken(path)))
      c.exists = true;
    else
      c.error = error_text(e);
    return c;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_WRONLY);
  if (fd < 0) {
    CloseHandle(h);
    DeleteFileW(path.c_str());
    c.error = "troppi file aperti";
    return c;
  }
  c.file.emplace(ReceivedFile(fd));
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
  if (fd_ >= 0) _close(std::exchange(fd_, -1));
}

Status ReceivedFile::write_at(uint64_t offset, std::span<const uint8_t> bytes) {
  const HANDLE h = handle_of(fd_);
  size_t done = 0;
  while (done < bytes.size()) {
    // The position travels with each write (a synchronous handle moves to it first).
    const uint64_t at = offset + done;
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(at);
    position.OffsetHigh = static_cast<DWORD>(at >> 32);
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, bytes.data() + done, piece, &written, &position))
      return cut_back(h, offset, GetLastError());
    if (written == 0) return cut_back(h, offset, ERROR_DISK_FULL);
    done += written;
  }
  return Status();
}

Status ReceivedFile::flush() {
  if (!FlushFileBuffers(handle_of(fd_))) return Status::failure(error_text(GetLastError()));
  return Status();
}

Expected<uint64_t> ReceivedFile::size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_of(fd_), &size))
    return Expected<uint64_t>::failure(error_text(GetLastError()));
  return static_cast<uint64_t>(size.QuadPart);
}

void remove_quietly(const std::filesystem::path& path) {
  DeleteFileW(path.c_str());
}

}  // namespace veltra::trasferimento

// The received-file writer on Windows; the object holds the file's Win32 handle.
// Other programs may read, write and delete a file while it is received. It is
// still "held": the clean-up of abandoned files opens a file for deletion with
// no sharing at all, which fails while any handle on it is open. So the file
// is renamed into place through its own handle and closed only afterwards:
// there is no moment when it has its partial name and nobody holds it.
// A file being received (and the receipt's journal) is hidden, as its dot name
// hides it elsewhere; it becomes an ordinary file when it gets its final name.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/received_file.h"
#include "platform/win32/win32_text.h"

namespace veltra::platform {
namespace {

using win32::error_text;

HANDLE handle_of(ReceivedFile::NativeHandle h) {
  return h == ReceivedFile::kNoHandle ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(h);
}

// Whether something (a file, a folder, a file waiting for deletion) holds the name.
bool name_taken(const std::filesystem::path& path) {
  if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD e = GetLastError();
  return e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND;
}

// Makes the file hidden or an ordinary one through the open handle (times
// left at zero: unchanged).
bool set_hidden(HANDLE h, bool hidden) {
  FILE_BASIC_INFO info{};
  info.FileAttributes = hidden ? FILE_ATTRIBUTE_HIDDEN : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) != FALSE;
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
  // DELETE: the handle itself renames the file into place.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = GetLastError();
    if (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ||
        (e == ERROR_ACCESS_DENIED && name_taken(path)))
      c.exists = true;
    else
      c.error = error_text(e);
    return c;
  }
  c.file.emplace(ReceivedFile(reinterpret_cast<NativeHandle>(h), path));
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
  if (handle_ != kNoHandle) CloseHandle(handle_of(std::exchange(handle_, kNoHandle)));
}

Status ReceivedFile::write_at(uint64_t offset, std::span<const uint8_t> bytes) {
  const HANDLE h = handle_of(handle_);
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
  if (!FlushFileBuffers(handle_of(handle_))) return Status::failure(error_text(GetLastError()));
  return Status();
}

Expected<uint64_t> ReceivedFile::size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_of(handle_), &size))
    return Expected<uint64_t>::failure(error_text(GetLastError()));
  return static_cast<uint64_t>(size.QuadPart);
}

FileMove ReceivedFile::move_to(const std::filesystem::path& to) {
  FileMove m;
  if (handle_ == kNoHandle) {
    m.error = error_text(ERROR_INVALID_HANDLE);
    return m;
  }
  // The full path: a relative one would depend on the current directory.
  std::error_code ec;
  const std::wstring target = std::filesystem::absolute(to, ec).native();
  if (ec) {
    m.error = error_text(static_cast<DWORD>(ec.value()));
    return m;
  }
  const size_t name_bytes = target.size() * sizeof(wchar_t);
  std::vector<std::byte> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = FALSE;  // an existing name is never replaced
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, target.c_str(), name_bytes + sizeof(wchar_t));
  // Shown under its final name: the hidden attribute goes first, and comes
  // back when the rename fails.
  if (!set_hidden(handle_of(handle_), false)) {
    m.error = error_text(GetLastError());
    return m;
  }
  if (SetFileInformationByHandle(handle_of(handle_), FileRenameInfo, info,
                                 static_cast<DWORD>(buffer.size()))) {
    path_ = to;
    close();
    m.moved = true;
    return m;
  }
  // The handle stays open on failure: the file is still held under its name.
  const DWORD e = GetLastError();
  set_hidden(handle_of(handle_), true);
  if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS ||
      (e == ERROR_ACCESS_DENIED && name_taken(to)))
    m.name_taken = true;
  else
    m.error = error_text(e);
  return m;
}

void ReceivedFile::discard() {
  close();
  DeleteFileW(path_.c_str());
}

bool remove_abandoned(const std::filesystem::path& path) {
  // No sharing: the open fails while a reception (of any process) holds the
  // file. A folder or a link is not opened as a regular file.
  const HANDLE h = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  bool removed = false;
  if (GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
    FILE_DISPOSITION_INFO gone{};
    gone.DeleteFile = TRUE;
    removed = SetFileInformationByHandle(h, FileDispositionInfo, &gone, sizeof gone) != 0;
  }
  CloseHandle(h);
  return removed;
}

std::optional<std::string> read_abandoned(const std::filesystem::path& path, uint64_t max_bytes) {
  // No sharing, as for the clean-up: the open fails while a live writer holds the file.
  const HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                               FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> content;
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER size{};
  if (GetFileInformationByHandle(h, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
      GetFileSizeEx(h, &size) && static_cast<uint64_t>(size.QuadPart) <= max_bytes) {
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    size_t done = 0;
    bool failed = false;
    while (done < bytes.size()) {
      DWORD n = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 20));
      if (!ReadFile(h, bytes.data() + done, want, &n, nullptr)) failed = true;
      if (failed || n == 0) break;
      done += n;
    }
    if (!failed) {
      bytes.resize(done);
      content = std::move(bytes);
    }
  }
  CloseHandle(h);
  return content;
}

}  // namespace veltra::platform

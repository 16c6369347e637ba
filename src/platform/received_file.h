#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "common/expected.h"

namespace veltra::platform {

/// A file being received: created new (never an existing one), written at
/// given offsets, flushed, and deleted when it is not kept. The handle closes
/// with the object. Error texts are the system's descriptions.
struct FileCreation;

class ReceivedFile {
 public:
  /// The system's handle of the open file (a descriptor on POSIX, a HANDLE on
  /// Windows), held as an integer; kNoHandle once closed.
  using NativeHandle = std::intptr_t;
  static constexpr NativeHandle kNoHandle = -1;

  /// Creates the file exclusively; fails when anything already has that name.
  static FileCreation create_new(const std::filesystem::path& path);

  ReceivedFile(ReceivedFile&& other) noexcept;
  ReceivedFile& operator=(ReceivedFile&& other) noexcept;
  ReceivedFile(const ReceivedFile&) = delete;
  ReceivedFile& operator=(const ReceivedFile&) = delete;
  ~ReceivedFile();

  /// Writes all bytes from `offset` on (interrupted writes are resumed). On
  /// failure the file is cut back to `offset`, so it never holds a partial batch.
  Status write_at(uint64_t offset, std::span<const uint8_t> bytes);
  /// Pushes the file's content to the disk.
  Status flush();
  /// The size on disk.
  Expected<uint64_t> size() const;
  void close();

 private:
  explicit ReceivedFile(NativeHandle handle) : handle_(handle) {}
  NativeHandle handle_ = kNoHandle;
};

struct FileCreation {
  std::optional<ReceivedFile> file;
  bool exists = false;  // the name is taken
  std::string error;    // any other failure
};

/// Deletes a file; a failure is ignored.
void remove_quietly(const std::filesystem::path& path);

}  // namespace veltra::platform

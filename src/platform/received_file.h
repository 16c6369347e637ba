#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "common/expected.h"

namespace veltra::platform {

struct FileCreation;
struct FileMove;

/// A file being received: created new (never an existing one) and held,
/// written at given offsets, flushed, then either moved to its final name or
/// discarded. The handle closes with the object. Error texts are the system's
/// descriptions.
class ReceivedFile {
 public:
  /// The system's handle of the open file (a descriptor on POSIX, a HANDLE on
  /// Windows), held as an integer; kNoHandle once closed.
  using NativeHandle = std::intptr_t;
  static constexpr NativeHandle kNoHandle = -1;

  /// Creates the file exclusively; fails when anything already has that name.
  /// On Windows it is created hidden (FILE_ATTRIBUTE_HIDDEN), as its dot name
  /// hides it on other systems, so it does not show in the folder while it is
  /// written; move_to() makes it an ordinary file.
  /// While this object keeps it open the file is held: remove_abandoned(), in
  /// this process or in another, leaves it alone.
  static FileCreation create_new(const std::filesystem::path& path);

  ReceivedFile(ReceivedFile&& other) noexcept;
  ReceivedFile& operator=(ReceivedFile&& other) noexcept;
  ReceivedFile(const ReceivedFile&) = delete;
  ReceivedFile& operator=(const ReceivedFile&) = delete;
  ~ReceivedFile();

  /// Where the file is now.
  const std::filesystem::path& path() const { return path_; }

  /// Writes all bytes from `offset` on (interrupted writes are resumed). On
  /// failure the file is cut back to `offset`, so it never holds a partial batch.
  Status write_at(uint64_t offset, std::span<const uint8_t> bytes);
  /// Pushes the file's content to the disk.
  Status flush();
  /// The size on disk.
  Expected<uint64_t> size() const;
  /// Gives the file the name `to`, in the same folder, in one step and only if
  /// nothing has that name: an existing file is never replaced (a rename that
  /// refuses to replace, or a new link and the removal of the old name; on
  /// Windows a rename through the open handle that refuses to replace). The
  /// file stays held until it has its new name (remove_abandoned never sees
  /// it unheld under its old one). Nothing is written after a move, which may
  /// close the handle; after a failed one the file stays open and held.
  FileMove move_to(const std::filesystem::path& to);
  /// Deletes the file and closes it; a failed delete is ignored.
  void discard();
  void close();

 private:
  ReceivedFile(NativeHandle handle, std::filesystem::path path)
      : handle_(handle), path_(std::move(path)) {}
  NativeHandle handle_ = kNoHandle;
  std::filesystem::path path_;
};

struct FileCreation {
  std::optional<ReceivedFile> file;
  bool exists = false;  // the name is taken
  std::string error;    // any other failure
};

struct FileMove {
  bool moved = false;
  bool name_taken = false;  // `to` exists: nothing was changed
  std::string error;        // any other failure: the file keeps its name
};

/// Deletes the regular file `path`, left behind by a reception that never
/// ended (the program was killed), unless a live ReceivedFile of any process
/// holds it. Returns whether it was deleted.
bool remove_abandoned(const std::filesystem::path& path);

/// The whole content of the regular file `path`, left behind by a process that
/// ended, read while no live ReceivedFile of any process holds it. Nothing when
/// it is held, missing, not a regular file, unreadable or longer than `max_bytes`.
std::optional<std::string> read_abandoned(const std::filesystem::path& path, uint64_t max_bytes);

}  // namespace veltra::platform

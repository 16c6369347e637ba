#pragma once

#include <filesystem>
#include <memory>

#include "common/expected.h"

namespace veltra::platform {

/// Shows a folder in the desktop's file manager. The folder is always one the
/// host chose itself, never a path that came from the page.
///
/// Created and used on the UI thread. A call reports the opener's real
/// outcome but waits for it at most 5 seconds: an opener still running then
/// (one that keeps the file manager in the foreground) counts as opened, so a
/// slow or hanging file manager never holds the UI thread longer.
class FolderOpener {
 public:
  virtual ~FolderOpener() = default;

  /// Asks the desktop to open `folder`, which exists. Fails with a
  /// description (Italian, technical) when the desktop's opener is missing,
  /// could not be started or reported that it could not open the folder.
  virtual Status open(const std::filesystem::path& folder) = 0;

  /// Linux: the program `xdg-open` found on PATH, started without a shell and
  /// detached from the host; a non-zero exit status (3: no program on this
  /// desktop can open a folder) or a signal is a failure.
  /// Windows: the shell's "open" verb on the folder.
  static std::unique_ptr<FolderOpener> Create();
};

}  // namespace veltra::platform

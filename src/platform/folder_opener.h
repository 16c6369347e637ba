#pragma once

#include <filesystem>
#include <memory>

#include "common/expected.h"

namespace veltra::platform {

/// Shows a folder in the desktop's file manager. The folder is always one the
/// host chose itself, never a path that came from the page.
///
/// Created and used on the UI thread. A call returns as soon as the file
/// manager has been asked to open (it is started detached and never waited
/// for), so a slow or hanging file manager never holds the UI thread.
class FolderOpener {
 public:
  virtual ~FolderOpener() = default;

  /// Asks the desktop to open `folder`, which exists. Fails with a
  /// description fit for the command's error text when the desktop's opener
  /// is missing or could not be started.
  virtual Status open(const std::filesystem::path& folder) = 0;

  /// Linux: the program `xdg-open` found on PATH, started without a shell.
  /// Windows: the shell's "open" verb on the folder.
  static std::unique_ptr<FolderOpener> Create();
};

}  // namespace veltra::platform

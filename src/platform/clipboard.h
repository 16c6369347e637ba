#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/expected.h"

namespace veltra::platform {

/// The system clipboard's plain text (on Windows the CF_UNICODETEXT format,
/// converted from and to UTF-8 at this boundary).
///
/// Created on the UI thread and used only there. Each call opens and closes
/// its access to the clipboard; a busy clipboard is retried briefly before the
/// call gives up.
class Clipboard {
 public:
  virtual ~Clipboard() = default;

  /// The clipboard text as UTF-8, as stored: it may still contain the stored
  /// terminator or an embedded NUL, which the caller cuts at. The empty text
  /// when the clipboard holds no text. Fails when the clipboard could not be
  /// reached or the text could not be taken or converted.
  virtual Expected<std::string> read_text() = 0;

  /// Replaces the clipboard's content with the text (which holds no NUL). The
  /// text stays available to other programs after the call returns, until
  /// another program replaces it. Fails with a description fit for the
  /// command's error text.
  virtual Status write_text(std::string_view utf8) = 0;

  /// Never fails and never blocks: the platform clipboard is reached on first
  /// use, so a process without a display still starts (its calls then fail).
  static std::unique_ptr<Clipboard> Create();
};

}  // namespace veltra::platform

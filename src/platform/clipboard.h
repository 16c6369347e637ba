#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/expected.h"

namespace veltra::platform {

/// The system clipboard's plain text. Used only on the UI thread.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  /// The clipboard text (UTF-8); empty when the clipboard holds no text.
  virtual Expected<std::string> read_text() = 0;
  /// Replaces the clipboard's content with the text; it stays available to
  /// other programs after the call returns.
  virtual Status write_text(std::string_view utf8) = 0;

  static std::unique_ptr<Clipboard> Create();
};

}  // namespace veltra::platform

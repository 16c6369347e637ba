#pragma once

#include <string>
#include <vector>

#include "platform/clipboard.h"

namespace veltra::testing {

/// A clipboard held in memory. Counts every access so tests can tell that a
/// command did not touch it.
class FakeClipboard : public platform::Clipboard {
 public:
  Expected<std::string> read_text() override {
    ++reads;
    if (!read_error.empty()) return Expected<std::string>::failure(read_error);
    return content;
  }
  Status write_text(std::string_view utf8) override {
    written.emplace_back(utf8);
    if (!write_error.empty()) return Status::failure(write_error);
    content = std::string(utf8);
    return Status();
  }

  std::string content;
  std::string read_error;   // non-empty: reads fail with it
  std::string write_error;  // non-empty: writes fail with it
  int reads = 0;
  std::vector<std::string> written;
};

}  // namespace veltra::testing

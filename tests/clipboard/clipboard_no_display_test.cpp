/*
 * Checks that without DISPLAY the X11 clipboard is still created, and that reading and writing
 * both fail with the same message.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/x11/clipboard_x11.h"

namespace veltra::platform {
namespace {

/// Removes DISPLAY for the life of the object.
class WithoutDisplay {
 public:
  WithoutDisplay() {
    // Copied before unsetenv, which may invalidate the pointer from getenv.
    if (const char* d = std::getenv("DISPLAY")) saved_ = d;
    ::unsetenv("DISPLAY");
  }
  ~WithoutDisplay() {
    if (saved_) ::setenv("DISPLAY", saved_->c_str(), 1);
  }

 private:
  // Empty when DISPLAY was not set, so the destructor then leaves it unset.
  std::optional<std::string> saved_;
};

TEST(X11ClipboardWithoutDisplay, IsCreatedAndAnswersWithAClearError) {
  WithoutDisplay no_display;
  auto clipboard = Clipboard::Create();
  ASSERT_NE(clipboard, nullptr);
  const Expected<std::string> read = clipboard->read_text();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), "appunti non disponibili: nessun display X (DISPLAY non impostato)");
  const Status written = clipboard->write_text("x");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), read.error());
}

}  // namespace
}  // namespace veltra::platform

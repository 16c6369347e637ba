// The Windows folder opener's failure path: a folder that is not there is
// refused by the shell with the system's own text, and nothing is opened.
#include "platform/folder_opener.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace veltra::platform {
namespace {

TEST(FolderOpenerWin32, AMissingFolderIsAClearError) {
  const std::filesystem::path missing =
      std::filesystem::temp_directory_path() / L"veltra-cartella-che-non-c-e" / L"Veltra";
  const Status s = FolderOpener::Create()->open(missing);
  ASSERT_FALSE(s.ok());
  EXPECT_FALSE(s.error().empty());
  EXPECT_NE(s.error().find('('), std::string::npos) << s.error();  // the system's code
}

}  // namespace
}  // namespace veltra::platform

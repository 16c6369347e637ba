#pragma once

#include <filesystem>

namespace veltra::platform {

/// Base of the download folder: the variable USERPROFILE, else HOME, else "."
/// (the current directory). A variable that is unset, empty or not valid
/// Unicode counts as missing. Read from the environment at each call; any thread.
std::filesystem::path user_home();

}  // namespace veltra::platform

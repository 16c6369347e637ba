#pragma once

#include <filesystem>

namespace veltra::platform {

/// Base of the download folder: USERPROFILE, else HOME, else ".", read from the
/// environment at each call. Any thread.
std::filesystem::path user_home();

}  // namespace veltra::platform

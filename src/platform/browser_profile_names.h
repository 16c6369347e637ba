#pragma once

#include <string>

namespace veltra::platform {

/// How many browser profiles may be in use at once (one per running instance).
inline constexpr int kMaxBrowserProfiles = 32;

/// Folder name of the n-th profile (1-based): "profilo", "profilo-2", ...
inline std::string browser_profile_name(int n) {
  return n == 1 ? std::string("profilo") : "profilo-" + std::to_string(n);
}

/// Error text when every profile is taken.
inline constexpr const char* kAllProfilesTaken = "troppe istanze in esecuzione";

}  // namespace veltra::platform

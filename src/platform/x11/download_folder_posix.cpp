/*
 * Takes the home directory from USERPROFILE, then HOME, skipping unset or empty values, else ".".
 */
#include "platform/download_folder.h"

#include <cstdlib>

namespace veltra::platform {

std::filesystem::path user_home() {
  for (const char* name : {"USERPROFILE", "HOME"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return ".";
}

}  // namespace veltra::platform

/*
 * Checks USERPROFILE, then HOME; the null test comes first because the later tests read the
 * string.
 */
#include "platform/download_folder.h"

#include <cstdlib>

#include "common/utf8.h"

namespace veltra::platform {

std::filesystem::path user_home() {
  for (const char* name : {"USERPROFILE", "HOME"}) {
    const char* v = std::getenv(name);
    if (v != nullptr && *v != '\0' && utf8::is_valid(v)) return v;
  }
  return ".";
}

}  // namespace veltra::platform

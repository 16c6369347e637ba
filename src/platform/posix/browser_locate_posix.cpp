/*
 * Finds the browser's executable. A non-empty variable named by kBrowserEnv decides alone;
 * otherwise known names are tried on PATH in order, then one fixed path.
 */
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "platform/browser_process.h"

namespace veltra::platform {
namespace fs = std::filesystem;

namespace {

bool is_executable(const fs::path& p) {
  // A folder can pass the X_OK test too, so the file type is checked as well.
  return ::access(p.c_str(), X_OK) == 0 && fs::is_regular_file(p);
}

std::optional<fs::path> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty entry, as in "/a::/b", is skipped, not read as the current directory.
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / name;
    if (is_executable(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_browser() {
  if (const char* named = std::getenv(kBrowserEnv); named != nullptr && *named != '\0') {
    fs::path p(named);
    // "/opt/x/chrome" is checked as a path, "chrome" is searched on PATH; a miss ends the search.
    if (p.has_parent_path()) {
      if (is_executable(p)) return p;
      return std::nullopt;
    }
    return on_path(named);
  }
  for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"})
    if (auto p = on_path(name)) return p;
  // Started without a usable PATH (a launcher's bare environment): Debian's
  // chromium, which the installed package depends on, at its fixed place.
  if (const fs::path debian = "/usr/bin/chromium"; is_executable(debian)) return debian;
  return std::nullopt;
}

}  // namespace veltra::platform

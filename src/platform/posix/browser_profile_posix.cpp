/*
 * Claims a browser profile folder for this process by taking the first free lock among numbered
 * lock files under the configuration folder. It returns the folder's path without creating the
 * folder itself.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/browser_process.h"
#include "platform/browser_profile_names.h"

namespace veltra::platform {
namespace fs = std::filesystem;

Expected<fs::path> claim_profile_dir() {
  using R = Expected<fs::path>;
  fs::path base;
  // A relative XDG_CONFIG_HOME is ignored and HOME is used instead.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && *x == '/')
    base = x;
  else if (const char* h = std::getenv("HOME"); h != nullptr && *h != '\0')
    base = fs::path(h) / ".config";
  else
    return R::failure("cartella personale non definita (HOME)");
  base /= "brelvane_helpdesk";
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return R::failure(fmt::format("{}: {}", base.string(), ec.message()));
  for (int n = 1; n <= kMaxBrowserProfiles; ++n) {
    // With "profilo.lock" held by a running instance, the next one gets "profilo-2".
    const std::string name = browser_profile_name(n);
    const fs::path lock = base / (name + ".lock");
    // Kept open (and locked) for the rest of the run; the kernel drops the lock
    // when the process ends, however it ends.
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return R::failure(fmt::format("{}: {}", lock.string(), std::strerror(errno)));
    // LOCK_NB makes a taken lock fail at once, so the loop moves on instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return base / name;
    ::close(fd);
  }
  return R::failure(kAllProfilesTaken);
}

}  // namespace veltra::platform

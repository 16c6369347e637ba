#include "shell/browser.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace veltra::shell {
namespace fs = std::filesystem;

namespace {

bool is_executable(const fs::path& p) {
  return ::access(p.c_str(), X_OK) == 0 && fs::is_regular_file(p);
}

std::optional<fs::path> on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return std::nullopt;
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    fs::path candidate = fs::path(dir) / name;
    std::error_code ec;
    if (is_executable(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> find_browser() {
  if (const char* named = std::getenv(kBrowserEnv); named != nullptr && *named != '\0') {
    fs::path p(named);
    if (p.has_parent_path()) {
      if (is_executable(p)) return p;
      return std::nullopt;
    }
    return on_path(named);
  }
  for (const char* name : {"chromium", "chromium-browser", "google-chrome", "google-chrome-stable"})
    if (auto p = on_path(name)) return p;
  return std::nullopt;
}

std::vector<std::string> browser_arguments(const LaunchOptions& o) {
  std::vector<std::string> a = {
      "--app=" + o.app_url,
      "--remote-debugging-pipe",
      "--user-data-dir=" + o.profile_dir.string(),
      fmt::format("--window-size={},{}", o.width, o.height),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-extensions",
      "--disable-pinch",
      "--password-store=basic",
      // After a crash or a lost display, the next start offers no "restore
      // pages" bubble over the app window.
      "--hide-crash-restore-bubble",
      "--test-type",
      // The app origin never resolves, so the first navigation (started before
      // the host is listening) can never reach a socket; every later request
      // is answered by the host through interception.
      "--host-resolver-rules=MAP veltra.localhost ~NOTFOUND, MAP ipc.localhost ~NOTFOUND",
  };
  std::stringstream verbatim{std::string(kWindowBrowserArguments)};
  for (std::string arg; verbatim >> arg;) a.push_back(arg);
  if (o.no_sandbox) a.push_back("--no-sandbox");
  a.insert(a.end(), o.extra.begin(), o.extra.end());
  return a;
}

Expected<BrowserProcess> launch_browser(const fs::path& exe,
                                        const std::vector<std::string>& arguments,
                                        const std::optional<fs::path>& log_file) {
  using R = Expected<BrowserProcess>;
  int to[2], from[2];
  if (::pipe2(to, O_CLOEXEC) != 0) return R::failure(std::strerror(errno));
  if (::pipe2(from, O_CLOEXEC) != 0) {
    ::close(to[0]);
    ::close(to[1]);
    return R::failure(std::strerror(errno));
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const std::string log = log_file ? log_file->string() : "/dev/null";
  posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0600);
  posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
  posix_spawn_file_actions_adddup2(&fa, to[0], 3);
  posix_spawn_file_actions_adddup2(&fa, from[1], 4);

  std::vector<std::string> argv_store = {exe.string()};
  argv_store.insert(argv_store.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& s : argv_store) argv.push_back(s.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  ::close(to[0]);
  ::close(from[1]);
  if (rc != 0) {
    ::close(to[1]);
    ::close(from[0]);
    return R::failure(std::strerror(rc));
  }
  return BrowserProcess{pid, to[1], from[0]};
}

Status prepare_profile(const fs::path& profile_dir) {
  const fs::path folder = profile_dir / "Default";
  const fs::path file = folder / "Preferences";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Status::failure(fmt::format("{}: {}", folder.string(), ec.message()));
  nlohmann::json prefs = nlohmann::json::object();
  if (std::ifstream in(file, std::ios::binary); in) {
    prefs = nlohmann::json::parse(in, nullptr, false);
    if (!prefs.is_object()) prefs = nlohmann::json::object();
  }
  if (!prefs["translate"].is_object()) prefs["translate"] = nlohmann::json::object();
  prefs["translate"]["enabled"] = false;
  // Replaced whole, never left half written.
  const fs::path fresh = folder / "Preferences.veltra";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out << prefs.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!out.flush()) return Status::failure(fmt::format("{}: scrittura fallita", fresh.string()));
  }
  fs::rename(fresh, file, ec);
  if (ec) return Status::failure(fmt::format("{}: {}", file.string(), ec.message()));
  return Status();
}

void end_process_group(pid_t browser) {
  if (browser > 0) ::kill(-browser, SIGKILL);
}

Expected<fs::path> claim_profile_dir() {
  using R = Expected<fs::path>;
  fs::path base;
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
  for (int n = 1; n <= 32; ++n) {
    const std::string name = n == 1 ? "profilo" : fmt::format("profilo-{}", n);
    const fs::path lock = base / (name + ".lock");
    // Kept open (and locked) for the rest of the run; the kernel drops the lock
    // when the process ends, however it ends.
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return R::failure(fmt::format("{}: {}", lock.string(), std::strerror(errno)));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return base / name;
    ::close(fd);
  }
  return R::failure("troppe istanze in esecuzione");
}

}  // namespace veltra::shell

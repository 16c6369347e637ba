#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace veltra::testing {

/// A headless Xorg with the dummy video driver (outputs DUMMY0, DUMMY1...) on
/// a display number it picks itself; stopped by its process id at the end.
class XorgDummyServer {
 public:
  /// `config_dir` holds xorg-dummy.conf (given relative to it, as Xorg wants
  /// from unprivileged users).
  explicit XorgDummyServer(const std::filesystem::path& config_dir) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    log_dir_ =
        std::filesystem::temp_directory_path() / ("veltra-xorg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(log_dir_);
    const std::string displayfd = std::to_string(fds[1]);
    const std::string log = (log_dir_ / "Xorg.log").string();
    const std::string out = (log_dir_ / "Xorg.out").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[0]);
      if (::chdir(config_dir.c_str()) != 0) ::_exit(127);
      FILE* sink = std::freopen(out.c_str(), "w", stdout);
      if (sink) ::dup2(::fileno(sink), 2);
      ::execlp("Xorg", "Xorg", "-config", "xorg-dummy.conf", "-displayfd", displayfd.c_str(),
               "-logfile", log.c_str(), "-noreset", "-novtswitch", "-sharevts", "-keeptty",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char ch;
    while (::read(fds[0], &ch, 1) == 1 && ch != '\n') number.push_back(ch);
    ::close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }

  ~XorgDummyServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(log_dir_, ignored);
  }
  XorgDummyServer(const XorgDummyServer&) = delete;
  XorgDummyServer& operator=(const XorgDummyServer&) = delete;

  /// ":N" once the server accepts clients; empty when it did not start.
  const std::string& display() const { return display_; }

  /// Runs xrandr on this display with `args`; true when it succeeds.
  bool xrandr(std::vector<std::string> args) const {
    std::vector<std::string> argv_storage = {"xrandr", "-display", display_};
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, "xrandr", nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  std::filesystem::path log_dir_;
  std::string display_;
};

}  // namespace veltra::testing

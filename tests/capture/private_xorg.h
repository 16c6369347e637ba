#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

namespace veltra::capture::testing {

/// A headless Xorg with the dummy driver on a free display number, started
/// for one test and stopped (by its process id) at the end. DISPLAY points at
/// it while it runs.
class PrivateXorg {
 public:
  explicit PrivateXorg(const std::string& config) {
    for (int n = 140; n < 200 && pid_ < 0; ++n) {
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      const std::string sock = "/tmp/.X11-unix/X" + std::to_string(n);
      struct stat st;
      if (::stat(lock.c_str(), &st) == 0 || ::stat(sock.c_str(), &st) == 0) continue;
      display_ = ":" + std::to_string(n);
      log_ = "/tmp/veltra-capture-xorg" + std::to_string(n) + ".log";
      const pid_t pid = ::fork();
      if (pid == 0) {
        // Quiet child: the server's own chatter goes to its log file.
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        ::execlp("Xorg", "Xorg", display_.c_str(), "-config", config.c_str(), "-noreset",
                 "-novtswitch", "-sharevts", "-keeptty", "-nolisten", "tcp", "-logfile",
                 log_.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      if (pid < 0) return;
      switch (wait_ready(pid)) {
        case Start::kReady:
          pid_ = pid;
          break;
        case Start::kExited:  // the display number was taken after all
          break;
        case Start::kTimedOut:
          ::kill(pid, SIGTERM);
          ::waitpid(pid, nullptr, 0);
          break;
      }
    }
    if (pid_ >= 0) {
      if (const char* old = std::getenv("DISPLAY")) saved_display_ = old;
      ::setenv("DISPLAY", display_.c_str(), 1);
    }
  }
  ~PrivateXorg() {
    if (pid_ < 0) return;
    if (saved_display_)
      ::setenv("DISPLAY", saved_display_->c_str(), 1);
    else
      ::unsetenv("DISPLAY");
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    ::unlink(log_.c_str());
  }
  PrivateXorg(const PrivateXorg&) = delete;
  PrivateXorg& operator=(const PrivateXorg&) = delete;

  bool running() const { return pid_ >= 0; }
  const std::string& display() const { return display_; }

  /// Runs xrandr with these arguments against this server; true on success.
  bool xrandr(const std::string& args) const {
    const std::string cmd = "DISPLAY=" + display_ + " xrandr " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }

 private:
  enum class Start { kReady, kExited, kTimedOut };
  Start wait_ready(pid_t pid) {
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid, nullptr, WNOHANG) == pid) return Start::kExited;
      xcb_connection_t* c = xcb_connect(display_.c_str(), nullptr);
      const bool ok = xcb_connection_has_error(c) == 0;
      xcb_disconnect(c);
      if (ok) return Start::kReady;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Start::kTimedOut;
  }

  pid_t pid_ = -1;
  std::string display_;
  std::string log_;
  std::optional<std::string> saved_display_;
};

}  // namespace veltra::capture::testing

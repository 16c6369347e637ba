/*
 * Starts the browser as a child process and talks to it over two pipes, one for each direction.
 * launch_browser prepares descriptors, arguments and environment, spawns the child, then hands the
 * host's pipe ends to one object and the pid to another. The pipe object closes its ends when
 * destroyed; the process object neither kills nor reaps the browser on destruction, so wait() has
 * to be called for that.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/browser_process.h"

extern char** environ;

namespace veltra::platform {
namespace fs = std::filesystem;

namespace {

// The browser's environment: the host's own, except that a "--lang=X"
// argument also sets LANGUAGE to X. On Linux the browser takes its interface
// language (that of the screen picker, for one) from the environment and
// ignores the switch.
std::vector<std::string> browser_environment(const std::vector<std::string>& arguments) {
  std::string language;
  // The last such argument wins: "--lang=it" gives "it", since the prefix is 7 characters long. An
  // empty value leaves the environment as it is.
  for (const auto& a : arguments)
    if (a.rfind("--lang=", 0) == 0) language = a.substr(7);
  std::vector<std::string> env;
  // The inherited LANGUAGE is dropped when a new one follows, so the browser never sees two
  // entries.
  for (char** e = environ; *e != nullptr; ++e)
    if (language.empty() || std::string_view(*e).rfind("LANGUAGE=", 0) != 0) env.emplace_back(*e);
  if (!language.empty()) env.push_back("LANGUAGE=" + language);
  return env;
}

class PosixBrowserPipe final : public BrowserPipe {
 public:
  PosixBrowserPipe(int to_browser, int from_browser) : to_(to_browser), from_(from_browser) {}
  ~PosixBrowserPipe() override {
    ::close(to_);
    ::close(from_);
  }
  PosixBrowserPipe(const PosixBrowserPipe&) = delete;
  PosixBrowserPipe& operator=(const PosixBrowserPipe&) = delete;

  // Loops because a pipe may take only part of the bytes. False can therefore come after some of
  // them were already sent.
  bool write(std::string_view bytes) override {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      ssize_t n = ::write(to_, p, left);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    return true;
  }

  // Returns whatever has arrived, possibly less than a whole message. 0 stands for both the end of
  // the stream and a read error.
  size_t read(std::span<char> buffer) override {
    for (;;) {
      ssize_t n = ::read(from_, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return 0;
    }
  }

 private:
  int to_;
  int from_;
};

class PosixBrowserProcess final : public BrowserProcess {
 public:
  explicit PosixBrowserProcess(pid_t pid) : pid_(pid) {}

  BrowserExit wait() override {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    // A browser ended by SIGKILL gives {true, 9}, one that exits with code 1 gives {false, 1}.
    if (WIFSIGNALED(status)) return {true, WTERMSIG(status)};
    return {false, WIFEXITED(status) ? WEXITSTATUS(status) : 0};
  }

  // The browser leads a process group of its own: its renderers and helpers
  // end with it, also after its main process has gone.
  void kill() override { ::kill(-pid_, SIGKILL); }

 private:
  pid_t pid_;
};

}  // namespace

bool browser_needs_no_sandbox() {
  return ::geteuid() == 0;
}

// Without this, writing to a browser that has gone would end the host by signal; ignored, the
// write fails with EPIPE and the pipe's write() returns false.
void ignore_broken_pipes() {
  ::signal(SIGPIPE, SIG_IGN);
}

Expected<LaunchedBrowser> launch_browser(const fs::path& exe,
                                         const std::vector<std::string>& arguments,
                                         const std::optional<fs::path>& log_file) {
  using R = Expected<LaunchedBrowser>;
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
  // Must follow the opening of standard output, which it copies, so both streams share one log.
  posix_spawn_file_actions_adddup2(&fa, STDOUT_FILENO, STDERR_FILENO);
  // The browser reads from descriptor 3 and writes to 4. These copies survive the exec, while the
  // O_CLOEXEC originals close.
  posix_spawn_file_actions_adddup2(&fa, to[0], 3);
  posix_spawn_file_actions_adddup2(&fa, from[1], 4);

  std::vector<std::string> argv_store = {exe.string()};
  argv_store.insert(argv_store.end(), arguments.begin(), arguments.end());
  // The pointers refer to the strings in argv_store, which must stay unchanged until the spawn;
  // envp depends on env_store likewise.
  std::vector<char*> argv;
  for (auto& s : argv_store) argv.push_back(s.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = browser_environment(arguments);
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's pid, which kill() relies on when it signals
  // -pid_.
  posix_spawnattr_setpgroup(&attr, 0);
  const int rc = ::posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  // The host then closes the browser's two ends; with from[1] still open here, read() would never
  // see the end of the stream.
  posix_spawn_file_actions_destroy(&fa);
  ::close(to[0]);
  ::close(from[1]);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) {
    ::close(to[1]);
    ::close(from[0]);
    return R::failure(std::strerror(rc));
  }
  return LaunchedBrowser{std::make_unique<PosixBrowserPipe>(to[1], from[0]),
                         std::make_unique<PosixBrowserProcess>(pid)};
}

}  // namespace veltra::platform

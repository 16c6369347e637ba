#include "platform/folder_opener.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

extern char** environ;

namespace veltra::platform {
namespace {

constexpr const char* kOpener = "xdg-open";

// The opener's full path: the first executable file of that name in a folder
// of PATH. Resolved before forking, so the child only has to call execve.
std::optional<std::string> find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr || *path == '\0') return std::nullopt;
  std::string_view rest(path);
  while (true) {
    const size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (dir.empty()) dir = ".";
    std::string candidate = std::string(dir) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

// What the opener's watcher and the opener itself tell the host through the
// report pipe: one message each, written whole (a pipe write this small is
// atomic).
struct Report {
  enum Kind : int { kExecFailed = 1, kEnded = 2, kForkFailed = 3 } kind;
  int value;  // errno for kExecFailed and kForkFailed, the wait status for kEnded
};

constexpr int kWaitMs = 5000;

class PosixFolderOpener final : public FolderOpener {
 public:
  Status open(const std::filesystem::path& folder) override {
    const std::optional<std::string> program = find_on_path(kOpener);
    if (!program) return Status::failure(std::string(kOpener) + " non trovato nel PATH");
    const std::string target = folder.string();
    char* const argv[] = {const_cast<char*>(kOpener), const_cast<char*>(target.c_str()), nullptr};

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
      return Status::failure(std::string("avvio non riuscito: ") + std::strerror(errno));

    // The child only forks the watcher and ends, so the host reaps it at once.
    // The watcher, an orphan that no one here has to reap, starts the opener,
    // waits for it and reports how it ended; the opener reports a failed exec
    // itself. Between fork and exec only async-signal-safe calls.
    const pid_t child = ::fork();
    if (child < 0) {
      const int e = errno;
      ::close(report[0]);
      ::close(report[1]);
      return Status::failure(std::string("avvio non riuscito: ") + std::strerror(e));
    }
    if (child == 0) {
      ::setsid();
      const pid_t watcher = ::fork();
      if (watcher != 0) ::_exit(watcher < 0 ? 1 : 0);
      ::signal(SIGPIPE, SIG_IGN);  // the host may have stopped listening
      const pid_t opener = ::fork();
      if (opener < 0) {
        const Report r{Report::kForkFailed, errno};
        [[maybe_unused]] const ssize_t n = ::write(report[1], &r, sizeof r);
        ::_exit(1);
      }
      if (opener == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        const int null = ::open("/dev/null", O_RDWR);
        if (null >= 0) {
          ::dup2(null, STDIN_FILENO);
          ::dup2(null, STDOUT_FILENO);
          ::dup2(null, STDERR_FILENO);
        }
        ::execve(program->c_str(), argv, environ);
        const Report r{Report::kExecFailed, errno};
        [[maybe_unused]] const ssize_t n = ::write(report[1], &r, sizeof r);
        ::_exit(127);
      }
      int status = 0;
      while (::waitpid(opener, &status, 0) < 0 && errno == EINTR) {
      }
      const Report r{Report::kEnded, status};
      [[maybe_unused]] const ssize_t n = ::write(report[1], &r, sizeof r);
      ::_exit(0);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ::close(report[0]);
      return Status::failure("avvio non riuscito: processo non creato");
    }
    const std::optional<Report> r = read_report(report[0]);
    ::close(report[0]);
    // Still running after the wait: a file manager that stays in the
    // foreground, so it opened.
    if (!r) return Status();
    switch (r->kind) {
      case Report::kExecFailed:
        return Status::failure(std::string("avvio di ") + kOpener +
                               " non riuscito: " + std::strerror(r->value));
      case Report::kForkFailed:
        return Status::failure(std::string("avvio non riuscito: ") + std::strerror(r->value));
      case Report::kEnded:
        break;
    }
    if (WIFEXITED(r->value) && WEXITSTATUS(r->value) == 0) return Status();
    if (WIFEXITED(r->value))
      return Status::failure(std::string(kOpener) +
                             " non ha aperto la cartella (codice di uscita " +
                             std::to_string(WEXITSTATUS(r->value)) + ")");
    if (WIFSIGNALED(r->value))
      return Status::failure(std::string(kOpener) + " terminato dal segnale " +
                             std::to_string(WTERMSIG(r->value)));
    return Status::failure(std::string(kOpener) + " terminato in modo imprevisto");
  }

 private:
  // The first report within the wait, or nothing when none came (the opener
  // still runs; also when every writer closed without a word, which the
  // watcher never does).
  static std::optional<Report> read_report(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    Report r{};
    size_t got = 0;
    while (got < sizeof r) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) return std::nullopt;
      const ssize_t n = ::read(fd, reinterpret_cast<char*>(&r) + got, sizeof r - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      got += static_cast<size_t>(n);
    }
    return r;
  }
};

}  // namespace

std::unique_ptr<FolderOpener> FolderOpener::Create() {
  return std::make_unique<PosixFolderOpener>();
}

}  // namespace veltra::platform

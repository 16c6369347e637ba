#include "platform/folder_opener.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

class PosixFolderOpener final : public FolderOpener {
 public:
  Status open(const std::filesystem::path& folder) override {
    const std::optional<std::string> program = find_on_path(kOpener);
    if (!program) return Status::failure(std::string(kOpener) + " non trovato nel PATH");
    const std::string target = folder.string();
    char* const argv[] = {const_cast<char*>(kOpener), const_cast<char*>(target.c_str()), nullptr};

    // The grandchild reports a failed exec through this pipe; on success the
    // write end closes with the exec and the parent reads end of file.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0)
      return Status::failure(std::string("avvio non riuscito: ") + std::strerror(errno));

    // Two forks: the file manager belongs to no one here and never becomes a
    // zombie of the host. Between fork and exec only async-signal-safe calls.
    const pid_t child = ::fork();
    if (child < 0) {
      const int e = errno;
      ::close(report[0]);
      ::close(report[1]);
      return Status::failure(std::string("avvio non riuscito: ") + std::strerror(e));
    }
    if (child == 0) {
      ::setsid();
      const pid_t grandchild = ::fork();
      if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
      }
      ::execve(program->c_str(), argv, environ);
      const int e = errno;
      [[maybe_unused]] const ssize_t n = ::write(report[1], &e, sizeof e);
      ::_exit(127);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    int exec_errno = 0;
    ssize_t got;
    do {
      got = ::read(report[0], &exec_errno, sizeof exec_errno);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return Status::failure("avvio non riuscito: processo non creato");
    if (got == static_cast<ssize_t>(sizeof exec_errno))
      return Status::failure(std::string("avvio di ") + kOpener +
                             " non riuscito: " + std::strerror(exec_errno));
    return Status();
  }
};

}  // namespace

std::unique_ptr<FolderOpener> FolderOpener::Create() {
  return std::make_unique<PosixFolderOpener>();
}

}  // namespace veltra::platform

#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"

namespace veltra::platform {

/// Environment variable that may name the browser executable.
inline constexpr const char* kBrowserEnv = "VELTRA_CHROMIUM";

/// Finds the browser: the executable named by VELTRA_CHROMIUM, else the
/// system's usual Chromium-based browsers (on PATH on Linux; Edge, then Chrome
/// on Windows). Nothing when none is found.
std::optional<std::filesystem::path> find_browser();

/// A per-user browser profile folder that no other running instance uses: the
/// stable default one ("profilo"), or a numbered sibling ("profilo-2", ...)
/// while that one is taken. The claim is held until the process ends, however
/// it ends.
Expected<std::filesystem::path> claim_profile_dir();

/// Whether the browser must be told to run without its sandbox (Linux: the
/// host runs as root). Never on Windows.
bool browser_needs_no_sandbox();

/// From now on a write to a pipe whose reader has gone fails with an error
/// instead of ending the process. Nothing to do where that is already so.
void ignore_broken_pipes();

/// The host's two ends of the browser's DevTools pipe, as one byte stream.
/// Destroying it closes both ends; the browser then sees end of stream.
class BrowserPipe {
 public:
  virtual ~BrowserPipe() = default;
  /// Writes all of `bytes`; false once the browser has gone.
  virtual bool write(std::string_view bytes) = 0;
  /// Blocks until some bytes arrive and returns how many were stored in
  /// `buffer`; 0 when the browser closed its end or reading failed.
  virtual size_t read(std::span<char> buffer) = 0;
};

/// How the browser process ended.
struct BrowserExit {
  /// Ended by a signal (POSIX); `code` is then the signal number.
  bool signaled = false;
  /// Exit status (Windows: the 32-bit exit code, unsigned).
  int64_t code = 0;
};

/// The running browser process.
class BrowserProcess {
 public:
  virtual ~BrowserProcess() = default;
  /// Blocks until the browser has ended. Call once.
  virtual BrowserExit wait() = 0;
  /// Ends the browser (and on Windows every process it started) at once.
  virtual void kill() = 0;
};

struct LaunchedBrowser {
  std::unique_ptr<BrowserPipe> pipe;
  std::unique_ptr<BrowserProcess> process;
};

/// Starts `executable` with `arguments` (UTF-8) and the DevTools pipe: on
/// Linux on its descriptors 3 (commands) and 4 (replies and events); on
/// Windows as two inherited anonymous-pipe handles named by the added argument
/// --remote-debugging-io-pipes, with no other handle inherited. The browser's
/// own output goes to `log_file` when given (Linux: its standard output and
/// error; Windows: its log), else nowhere.
Expected<LaunchedBrowser> launch_browser(const std::filesystem::path& executable,
                                         const std::vector<std::string>& arguments,
                                         const std::optional<std::filesystem::path>& log_file);

}  // namespace veltra::platform

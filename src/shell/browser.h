#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/expected.h"

namespace veltra::shell {

/// Environment variable that may name the browser executable.
inline constexpr const char* kBrowserEnv = "VELTRA_CHROMIUM";

/// The window's extra browser arguments, passed verbatim.
inline constexpr std::string_view kWindowBrowserArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion "
    "--disable-background-timer-throttling --disable-renderer-backgrounding "
    "--disable-backgrounding-occluded-windows";

/// Finds the browser: the executable named by VELTRA_CHROMIUM, else the usual
/// names on PATH. Nothing when none is found.
std::optional<std::filesystem::path> find_browser();

struct LaunchOptions {
  std::filesystem::path profile_dir;
  std::string app_url;
  int width = 520;  // inner size, logical pixels
  int height = 690;
  bool no_sandbox = false;         // only when running as root
  std::vector<std::string> extra;  // test builds only
};

/// The full argument list after the executable's name.
std::vector<std::string> browser_arguments(const LaunchOptions& options);

/// A running browser with its DevTools pipe ends (host side).
struct BrowserProcess {
  pid_t pid = -1;
  int to_browser = -1;
  int from_browser = -1;
};

/// Starts the browser with the pipe on its descriptors 3 (commands) and 4
/// (replies and events), in a process group of its own (its id is the
/// browser's pid). Its own output goes to `log_file`, or nowhere.
Expected<BrowserProcess> launch_browser(const std::filesystem::path& executable,
                                        const std::vector<std::string>& arguments,
                                        const std::optional<std::filesystem::path>& log_file);

/// Prepares the profile folder before the browser starts: preferences that keep
/// the browser's own offers off the app window (no translation of the page).
/// Other preferences in the folder are kept.
Status prepare_profile(const std::filesystem::path& profile_dir);

/// Ends every process left in the browser's process group (renderers and
/// helpers whose main process has gone).
void end_process_group(pid_t browser);

/// A per-user browser profile folder that no other running instance uses: the
/// stable default one, or a numbered sibling while that one is taken. The lock
/// is held until the process ends.
Expected<std::filesystem::path> claim_profile_dir();

}  // namespace veltra::shell

#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/expected.h"
#include "core/command_result.h"
#include "shell/page_events.h"

namespace veltra::shell {

struct ShellConfig {
  std::string signaling_url;
  /// Load the page from the Vite dev server instead of the compiled-in assets.
  bool dev_server = false;
  /// Extra browser arguments (test builds only).
  std::vector<std::string> extra_browser_args;
  /// Where the browser's own output goes; nowhere when empty.
  std::optional<std::filesystem::path> browser_log;
  /// Where the host's events for the page are posted; none when null. Must
  /// outlive run_shell().
  PageEvents* page_events = nullptr;
};

using CommandHandler =
    std::function<std::optional<CommandResult>(std::string_view name, const nlohmann::json& args)>;

/// Starts the browser window and runs the event loop on the calling (UI)
/// thread until the window is closed. `setup` runs once, after the window
/// exists and before the first command is served. `on_page_lost` runs on the UI
/// thread when the page ended without its unload handler (its renderer
/// crashed), before the page is loaded again: it does what that handler would
/// have asked for.
///
/// Returns the exit status: 0 when the window was closed; non-zero, after a
/// "[shell] " line on standard error that names what ended, when the browser or
/// the display server went away during the run. The error is for failures that
/// kept the shell from starting.
Expected<int> run_shell(const ShellConfig& config, const std::function<void()>& setup,
                        const CommandHandler& commands, const std::function<void()>& on_page_lost);

}  // namespace veltra::shell

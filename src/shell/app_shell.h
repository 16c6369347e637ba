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

namespace veltra::shell {

struct ShellConfig {
  std::string signaling_url;
  /// Load the page from the Vite dev server instead of the compiled-in assets.
  bool dev_server = false;
  /// Extra browser arguments (test builds only).
  std::vector<std::string> extra_browser_args;
  /// Where the browser's own output goes; nowhere when empty.
  std::optional<std::filesystem::path> browser_log;
};

using CommandHandler =
    std::function<std::optional<CommandResult>(std::string_view name, const nlohmann::json& args)>;

/// Starts the browser window and runs the event loop on the calling (UI)
/// thread until the window is closed. `setup` runs once, after the window
/// exists and before the first command is served. Returns the exit status, or
/// the error that kept the shell from starting.
Expected<int> run_shell(const ShellConfig& config, const std::function<void()>& setup,
                        const CommandHandler& commands);

}  // namespace veltra::shell

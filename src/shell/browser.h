#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/expected.h"

namespace veltra::shell {

/// The window's extra browser arguments, passed verbatim.
inline constexpr std::string_view kWindowBrowserArguments =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion "
    "--disable-background-timer-throttling --disable-renderer-backgrounding "
    "--disable-backgrounding-occluded-windows";

/// The browser's interface language: that of the page.
inline constexpr std::string_view kInterfaceLanguageArgument = "--lang=it";
/// The languages the browser announces and formats with.
inline constexpr std::string_view kAcceptLanguages = "it-IT,it";

struct LaunchOptions {
  std::filesystem::path profile_dir;
  std::string app_url;
  int width = 520;  // inner size, logical pixels
  int height = 690;
  bool no_sandbox = false;         // only where the platform requires it
  std::vector<std::string> extra;  // test builds only
};

/// The full argument list after the executable's name (UTF-8). The platform's
/// launcher adds how the DevTools pipe is passed, where that needs an argument.
std::vector<std::string> browser_arguments(const LaunchOptions& options);

/// Prepares the profile folder before the browser starts: preferences that keep
/// the browser's own offers off the app window (no translation of the page)
/// and set its languages to Italian (kAcceptLanguages). Other preferences in
/// the folder are kept.
Status prepare_profile(const std::filesystem::path& profile_dir);

}  // namespace veltra::shell

#include "shell/browser.h"

#include <sstream>

#include <fmt/format.h>

namespace veltra::shell {

namespace {

std::string utf8_of(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace

std::vector<std::string> browser_arguments(const LaunchOptions& o) {
  std::vector<std::string> a = {
      "--app=" + o.app_url,
      "--remote-debugging-pipe",
      "--user-data-dir=" + utf8_of(o.profile_dir),
      fmt::format("--window-size={},{}", o.width, o.height),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-extensions",
      "--disable-pinch",
      "--password-store=basic",
      "--test-type",
      // The app origin never resolves, so the first navigation (started before
      // the host is listening) can never reach a socket; every later request
      // is answered by the host through interception.
      "--host-resolver-rules=MAP veltra.localhost ~NOTFOUND, MAP ipc.localhost ~NOTFOUND",
  };
  std::stringstream verbatim{std::string(kWindowBrowserArguments)};
  for (std::string arg; verbatim >> arg;) a.push_back(arg);
  if (o.no_sandbox) a.push_back("--no-sandbox");
  a.insert(a.end(), o.extra.begin(), o.extra.end());
  return a;
}

}  // namespace veltra::shell

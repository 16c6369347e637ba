#include "shell/browser.h"

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/utf8_path.h"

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
      // After a crash or a lost display, the next start offers no "restore
      // pages" bubble over the app window.
      "--hide-crash-restore-bubble",
      "--test-type",
      // The browser's own dialogs (the screen picker above all) speak the
      // page's language whatever the system's. Windows reads this switch; the
      // Linux launcher turns it into the LANGUAGE the browser reads there.
      std::string(kInterfaceLanguageArgument),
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

Status prepare_profile(const std::filesystem::path& profile_dir) {
  const std::filesystem::path folder = profile_dir / "Default";
  const std::filesystem::path file = folder / "Preferences";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return Status::failure(fmt::format("{}: {}", utf8::from_path(folder), ec.message()));
  nlohmann::json prefs = nlohmann::json::object();
  if (std::ifstream in(file, std::ios::binary); in) {
    prefs = nlohmann::json::parse(in, nullptr, false);
    if (!prefs.is_object()) prefs = nlohmann::json::object();
  }
  if (!prefs["translate"].is_object()) prefs["translate"] = nlohmann::json::object();
  prefs["translate"]["enabled"] = false;
  // Pages, the date and time formats and the picker's texts in Italian.
  if (!prefs["intl"].is_object()) prefs["intl"] = nlohmann::json::object();
  prefs["intl"]["accept_languages"] = std::string(kAcceptLanguages);
  // Replaced whole, never left half written.
  const std::filesystem::path fresh = folder / "Preferences.veltra";
  {
    std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
    out << prefs.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!out.flush())
      return Status::failure(fmt::format("{}: scrittura fallita", utf8::from_path(fresh)));
  }
  std::filesystem::rename(fresh, file, ec);
  if (ec) return Status::failure(fmt::format("{}: {}", utf8::from_path(file), ec.message()));
  return Status();
}

}  // namespace veltra::shell

#pragma once

#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace veltra::shell {

/// Events from the host to the page, which otherwise only hears answers to
/// its own calls. The page's bridge hands each one to the page as the DOM
/// event "veltra-host" on `window`, whose `detail` is the event's JSON value.
class PageEvents {
 public:
  /// Sends `event` to the page. Any thread; returns at once. Dropped, with
  /// false, while no page is loaded and ready (before start-up, while the page
  /// reloads, after the browser ended).
  bool post(const nlohmann::json& event);

  /// The shell's side, UI thread: how a script reaches the page from now on;
  /// an empty function while there is no page. When it returns, no post uses
  /// the previous function any more.
  void route(std::function<void(const std::string& script)> deliver);

 private:
  std::mutex mu_;
  std::function<void(const std::string&)> deliver_;
};

}  // namespace veltra::shell

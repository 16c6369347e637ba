/*
 * Wraps an event in a script that calls the page's event function and passes it to the function
 * currently routed.
 */
#include "shell/page_events.h"

#include <nlohmann/json.hpp>

#include "shell/bridge_script.h"

namespace veltra::shell {

bool PageEvents::post(const nlohmann::json& event) {
  // With these dump() arguments non-ASCII text is escaped and invalid UTF-8 is replaced instead of
  // throwing.
  const std::string script = "window." + std::string(kEventFunction) + "(" +
                             event.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) +
                             ")";
  std::lock_guard lock(mu_);
  if (!deliver_) return false;
  // Runs under the lock, which makes route() wait for it; a deliver_ that called back into post()
  // or route() would deadlock.
  deliver_(script);
  return true;
}

void PageEvents::route(std::function<void(const std::string&)> deliver) {
  std::lock_guard lock(mu_);
  deliver_ = std::move(deliver);
}

}  // namespace veltra::shell

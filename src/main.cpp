// The host: one window with the assistance page, the fourteen commands it
// calls, and the threads started by the setup step.
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "core/diag.h"
#include "core/host_state.h"
#include "host/dispatcher.h"
#include "host/setup.h"
#include "platform/process_setup.h"
#include "shell/app_shell.h"
#include "shell/page_origins.h"
#include "veltra_version.h"

#ifndef VELTRA_SIGNALING_URL
#error "VELTRA_SIGNALING_URL must be defined by the build"
#endif

namespace {

veltra::shell::ShellConfig make_config() {
  veltra::shell::ShellConfig config;
  config.signaling_url = VELTRA_SIGNALING_URL;
#if VELTRA_DEV_SERVER
  config.dev_server = true;
#endif
#if VELTRA_TEST_HOOKS
  // Test builds only: a DevTools port for the test harness and extra browser
  // flags (for example the automatic choice of the shared screen).
  if (const char* port = std::getenv("VELTRA_TEST_DEVTOOLS_PORT"); port && *port)
    config.extra_browser_args.push_back(std::string("--remote-debugging-port=") + port);
  if (const char* extra = std::getenv("VELTRA_TEST_BROWSER_ARGS"); extra && *extra) {
    auto list = nlohmann::json::parse(extra, nullptr, false);
    if (list.is_array())
      for (const auto& a : list)
        if (a.is_string()) config.extra_browser_args.push_back(a.get<std::string>());
  }
  if (const char* log = std::getenv("VELTRA_TEST_BROWSER_LOG"); log && *log)
    config.browser_log = log;
#endif
  return config;
}

}  // namespace

int main() {
  // Before anything else: DPI awareness and the standard streams (Windows).
  veltra::platform::prepare_process();
  veltra::diag::out("[host] versione {} ({})", VELTRA_VERSION, VELTRA_COMMIT);
  // Lives for the whole run and is never destroyed: the host's threads are
  // never joined and may still use it while the process ends.
  auto* state = new veltra::HostState();
  auto* services = new veltra::Services{
      veltra::platform::MonitorSource::Create(), veltra::platform::Clipboard::Create(), {}};
  auto* dispatcher = new veltra::Dispatcher(*state, *services);
  auto* page_events = new veltra::shell::PageEvents();
  // What a killed earlier run was receiving never became a file: its partial goes.
  veltra::trasferimento::remove_leftover_partials(veltra::trasferimento::download_folder());
  // What a killed earlier run recorded of its session becomes its receipt.
  veltra::riepilogo::Registro::finish_leftovers(veltra::trasferimento::download_folder());

  veltra::shell::ShellConfig config = make_config();
  config.page_events = page_events;
  const auto result = veltra::shell::run_shell(
      config,
      [state, services, page_events] {
        const auto& origins = veltra::shell::kPageOrigins;
        // The bar's button took control back (the page unticks its box) or
        // ended the session (the page stops as with its own stop button).
        veltra::run_setup(*state, *services, {origins.begin(), origins.end()},
                          [page_events](const char* evento) {
                            page_events->post({{"evento", evento}});
                          });
      },
      [dispatcher](std::string_view name, const nlohmann::json& args) {
        return dispatcher->dispatch(name, args);
      },
      [dispatcher] { dispatcher->page_lost(); });
  if (!result) {
    veltra::diag::err("avvio della shell applicativa fallito: {}", result.error());
    std::_Exit(1);
  }
  // The window was closed: a session still open gets its receipt. The threads
  // end with the process; nothing else is torn down.
  services->riepilogo.chiudi_senza_pagina(result && *result == 0 ? "finestra" : "pagina");
  std::_Exit(*result);
}

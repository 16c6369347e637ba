/*
 * Opens the app window in a Chromium browser, serves the page to it and passes commands and events
 * between page and host over the DevTools pipe. run_shell prepares the profile, launches the
 * browser and hands the pipe to a Session, whose loop runs on the calling thread until the pipe
 * ends. Session::handle sorts what arrives: a message with an id goes to the reply waiting for it,
 * the others are events chosen by method name. Attaching to the page installs the bridge and runs
 * the setup before navigating. main_context_ then gates the traffic: while it is 0, page calls are
 * dropped and host events have no route.
 */
#include "shell/app_shell.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "common/base64.h"
#include "core/diag.h"
#include "platform/browser_process.h"
#include "platform/display.h"
#include "platform/random.h"
#include "shell/bridge_script.h"
#include "shell/browser.h"
#include "shell/call_payload.h"
#include "shell/csp.h"
#include "shell/devtools_pipe.h"
#include "shell/page_server.h"
#include "shell/window_bounds.h"

namespace veltra::shell {
namespace {

using json = nlohmann::json;

// Size of the page without the browser's frame. It serves as the launch size and again in
// size_window(), which adds the measured frame.
constexpr int kInnerWidth = 520;
constexpr int kInnerHeight = 690;

// on_request() asks for a new value for each response it serves, so two loads of the page do not
// share one.
std::string fresh_nonce() {
  std::array<uint8_t, 16> bytes{};
  if (!platform::secure_random(bytes)) return "0";
  return base64::encode(bytes);
}

/// One run of the browser: the DevTools conversation with the app page.
class Session {
 public:
  // Everything passed by reference is borrowed and must outlive the session. The policy and the
  // origin are computed once, since neither changes during a run.
  Session(const ShellConfig& config, DevToolsPipe& pipe, const std::function<void()>& setup,
          const CommandHandler& commands, const std::function<void()>& page_lost)
      : config_(config),
        pipe_(pipe),
        setup_(setup),
        commands_(commands),
        page_lost_(page_lost),
        csp_(content_security_policy(config.signaling_url)),
        origin_(config.dev_server ? std::string(kDevOrigin) : std::string(kAppOrigin)) {}

  /// Runs until the browser closes its end of the pipe.
  void run() {
    // The app origin has no server behind it, so its requests are paused here and answered by
    // on_request(). With the dev server they go out over the network as usual.
    if (!config_.dev_server)
      call("Fetch.enable",
           {{"patterns", json::array({{{"urlPattern", std::string(kAppOrigin) + "/*"},
                                       {"requestStage", "Request"}}})}});
    // Discovery is what makes the browser report destroyed and crashed targets, which handle()
    // relies on to notice a closed window or a dead page.
    call("Target.setDiscoverTargets", {{"discover", true}});
    // A new page is held at its start until on_attached() releases it, which leaves time to
    // install the bridge. Flattened sessions share this one pipe and are told apart by
    // `sessionId`.
    call("Target.setAutoAttach", {{"autoAttach", true},
                                  {"waitForDebuggerOnStart", true},
                                  {"flatten", true},
                                  {"filter", json::array({{{"type", "page"}}})}});
    std::vector<std::string> messages;
    while (pipe_.receive(messages)) {
      for (const std::string& text : messages) handle(text);
      messages.clear();
    }
    // The route holds a lambda that captures this session, while the PageEvents object outlives
    // it, so the route must be emptied before the session is destroyed.
    route_events(0);
  }

  /// Whether the app page's window went away before the browser did.
  bool window_closed() const { return window_closed_; }

 private:
  using Reply = std::function<void(const json& result)>;

  // Any thread when without `reply` (the host's events to the page).
  void call(std::string_view method, json params, std::string_view session = {}, Reply reply = {}) {
    // The atomic counter lets another thread take an id. A reply is stored before the message is
    // sent, so the answer cannot arrive first; `replies_` has no lock, hence the rule about
    // threads above.
    const int id = next_id_++;
    json msg = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) msg["sessionId"] = session;
    if (reply) replies_[id] = std::move(reply);
    // Invalid UTF-8 is replaced rather than making dump() throw.
    pipe_.send(msg.dump(-1, ' ', true, json::error_handler_t::replace));
  }

  void handle(const std::string& text) {
    std::string error;
    std::optional<json> parsed = parse_bounded_json(text, kMaxProtocolDepth, error);
    if (!parsed || !parsed->is_object()) return;
    json& msg = *parsed;
    // An id marks the answer to an earlier call; an answer nobody waits for is dropped.
    if (auto id = msg.find("id"); id != msg.end() && id->is_number_integer()) {
      auto it = replies_.find(id->get<int>());
      if (it != replies_.end()) {
        // The entry is taken out before the reply runs, because a reply may issue further calls
        // that add entries to the same map, as size_window() does. An error answer has no
        // "result": its entry goes away and the callback is not run.
        Reply reply = std::move(it->second);
        replies_.erase(it);
        if (msg.contains("result")) reply(msg["result"]);
      }
      return;
    }
    const std::string method = msg.value("method", "");
    // The conditional yields a temporary copy, which the const reference keeps alive until the
    // function returns.
    const json& params = msg.contains("params") ? msg["params"] : json::object();
    const std::string session = msg.value("sessionId", "");
    if (method == "Target.attachedToTarget") return on_attached(params);
    if (method == "Fetch.requestPaused") return on_request(params, session);
    // One event identifies the page by target, the other by session, so either match counts. The
    // empty checks keep a missing field from matching ids that are not set yet. Closing the
    // browser then ends the pipe, and with it run().
    if (method == "Target.targetDestroyed" || method == "Target.detachedFromTarget") {
      const std::string target = params.value("targetId", "");
      const std::string sid = params.value("sessionId", "");
      if ((!target.empty() && target == page_target_) || (!sid.empty() && sid == page_session_)) {
        window_closed_ = true;
        call("Browser.close", json::object());
      }
      return;
    }
    // Handled before the session filter below, because this event is about a target and is matched
    // by target id.
    if (method == "Target.targetCrashed") {
      if (params.value("targetId", "") == page_target_) on_page_crashed(params);
      return;
    }
    // From here on, only events of the app page's own session pass. The empty check matters before
    // attachment, when `page_session_` is empty too.
    if (session.empty() || session != page_session_) return;
    if (method == "Runtime.executionContextCreated")
      return on_context(params.value("context", json::object()));
    // Contexts of frames or isolated worlds come and go without touching the route; only the loss
    // of the main one closes it.
    if (method == "Runtime.executionContextDestroyed") {
      if (params.value("executionContextId", -1) == main_context_) route_events(0);
      return;
    }
    if (method == "Runtime.executionContextsCleared") {
      route_events(0);
      return;
    }
    if (method == "Runtime.bindingCalled") return on_binding(params);
    // Done at the first load only, so a later reload does not undo a size the user has chosen.
    if (method == "Page.loadEventFired" && !window_sized_) {
      window_sized_ = true;
      size_window();
    }
  }

  // The page's unload handler did not run: the host revokes what it would have,
  // before the reloaded page can call anything.
  void on_page_crashed(const json& p) {
    // Clearing the context first makes on_binding() refuse calls until the reloaded page reports
    // its new context.
    route_events(0);
    diag::err("[shell] la pagina si e' interrotta ({}, codice {}): la ricarico",
              p.value("status", "?"), p.value("errorCode", 0));
    page_lost_();
    call("Page.reload", json::object(), page_session_);
  }

  void on_attached(const json& p) {
    const std::string sid = p.value("sessionId", "");
    const json info = p.value("targetInfo", json::object());
    if (!page_session_.empty() || info.value("type", "") != "page") {
      // Only the first page is the app; anything else (a window the page tried
      // to open) is closed.
      call("Runtime.runIfWaitingForDebugger", json::object(), sid);
      // Sent without a session, so it addresses the browser rather than the extra page.
      call("Target.closeTarget", {{"targetId", info.value("targetId", "")}});
      return;
    }
    // The target id is kept as well because on_context() compares it with the frame id: a page's
    // main frame carries the same id as its target.
    page_session_ = sid;
    page_target_ = info.value("targetId", "");
    call("Runtime.enable", json::object(), sid);
    call("Page.enable", json::object(), sid);
    // The bridge script gives up when the binding is not a function, so both must be in place
    // before the page is released and navigated.
    call("Runtime.addBinding", {{"name", kBindingName}}, sid);
    call("Page.addScriptToEvaluateOnNewDocument", {{"source", kBridgeScript}}, sid);
    call("Browser.setPermission", {{"permission", {{"name", "loopback-network"}}},
                                   {"setting", "granted"},
                                   {"origin", origin_}});
    // Commands are served on this same thread and the navigation comes later, so none can run
    // before setup_() has returned.
    if (!setup_done_) {
      setup_done_ = true;
      setup_();
    }
    if (p.value("waitingForDebugger", false))
      call("Runtime.runIfWaitingForDebugger", json::object(), sid);
    const std::string url = config_.dev_server ? std::string(kDevOrigin) + "/"
                                               : std::string(kAppOrigin) + "/index.html";
    // The browser was launched on this same address, but that attempt may have run before
    // interception and the bridge were ready. This navigation is the one that loads the page with
    // both.
    call("Page.navigate", {{"url", url}}, sid);
  }

  // A paused request waits until it is answered, so both branches must reply: a URL that yields no
  // app path is failed, the rest get a response built in memory.
  void on_request(const json& p, const std::string& session) {
    const std::string request_id = p.value("requestId", "");
    const std::string url = p.value("request", json::object()).value("url", "");
    const std::string path = app_path_of(url);
    if (path.empty()) {
      call("Fetch.failRequest", {{"requestId", request_id}, {"errorReason", "BlockedByClient"}},
           session);
      return;
    }
    HttpResponse r = serve_page_request(path, csp_, fresh_nonce());
    json headers = json::array();
    for (auto& [name, value] : r.headers) headers.push_back({{"name", name}, {"value", value}});
    // The protocol carries the body as base64, whatever its content type.
    call("Fetch.fulfillRequest",
         {{"requestId", request_id},
          {"responseCode", r.status},
          {"responseHeaders", std::move(headers)},
          {"body", base64::encode(r.body)}},
         session);
  }

  // Three tests pick the page's own context: an isolated world is not the default one, a subframe
  // has another frame id, and a blank or foreign document has another origin.
  void on_context(const json& c) {
    const json aux = c.value("auxData", json::object());
    if (aux.value("isDefault", false) && aux.value("frameId", "") == page_target_ &&
        c.value("origin", "") == origin_)
      route_events(c.value("id", 0));
  }

  // The page's main context is `context` (0: none): the host's events go there.
  void route_events(int context) {
    // Set even when no event channel is configured, because on_binding() depends on it.
    main_context_ = context;
    if (!config_.page_events) return;
    if (context == 0) return config_.page_events->route({});
    // The lambda may run on another thread, so it carries copies of the context and session
    // instead of reading the members, and it calls without a reply.
    config_.page_events->route([this, context, session = page_session_](const std::string& js) {
      call("Runtime.evaluate", {{"expression", js}, {"contextId", context}, {"silent", true}},
           session);
    });
  }

  void on_binding(const json& p) {
    if (p.value("name", "") != kBindingName) return;
    const int context = p.value("executionContextId", -1);
    // A call from a subframe, or one still queued after its document went away, is dropped without
    // an answer.
    if (main_context_ == 0 || context != main_context_) return;
    const auto payload = p.find("payload");
    if (payload == p.end() || !payload->is_string()) return;
    std::optional<CallPayload> call_msg = read_call_payload(payload->get_ref<const std::string&>());
    if (!call_msg) return;
    std::optional<CommandResult> result;
    if (!call_msg->error.empty())
      result = CommandResult::failure(call_msg->command.empty()
                                          ? "chiamata non leggibile: " + call_msg->error
                                          : "argomenti del comando `" + call_msg->command +
                                                "` non validi: " + call_msg->error);
    else
      result = commands_(call_msg->command, call_msg->args);
    // An empty result means the handler does not know the name; the page's promise is then
    // rejected rather than left pending.
    if (!result) result = CommandResult::failure("comando sconosciuto: " + call_msg->command);
    // Call 7 succeeding with {"a":1} becomes window.__veltraRisposta(7,true,{"a":1}). Non-ASCII
    // characters are escaped, so the value reads as a plain JavaScript literal.
    const std::string expr =
        std::string("window.") + std::string(kAnswerFunction) + "(" + std::to_string(call_msg->id) +
        "," + (result->ok ? "true" : "false") + "," +
        result->value.dump(-1, ' ', true, json::error_handler_t::replace) + ")";
    call("Runtime.evaluate", {{"expression", expr}, {"contextId", context}, {"silent", true}},
         page_session_);
  }

  // Works in three steps, each started by the previous reply: measure in the page, find the
  // window's id, then set its bounds. If one fails, the window keeps its launch size.
  void size_window() {
    // The frame the browser draws around the page, and the work area of the
    // screen the window opened on, both in the page's logical pixels.
    const std::string probe =
        "[outerWidth - innerWidth, outerHeight - innerHeight, screen.availLeft ?? 0, "
        "screen.availTop ?? 0, screen.availWidth, screen.availHeight]";
    call("Runtime.evaluate", {{"expression", probe}, {"returnByValue", true}}, page_session_,
         [this](const json& r) {
           const json v = r.value("result", json::object()).value("value", json::array());
           // The default empty array fails this check, so a missing result and a non-numeric entry
           // both end here.
           if (!v.is_array() || v.size() != 6 ||
               !std::all_of(v.begin(), v.end(), [](const json& n) { return n.is_number(); }))
             return;
           const WindowBounds work{v[2].get<int>(), v[3].get<int>(), v[4].get<int>(),
                                   v[5].get<int>()};
           const WindowBounds b = initial_window_bounds(kInnerWidth, kInnerHeight, v[0].get<int>(),
                                                        v[1].get<int>(), work);
           // `b` is captured by value because this outer reply has returned by the time the inner
           // one runs.
           call("Browser.getWindowForTarget", {{"targetId", page_target_}}, {},
                [this, b](const json& win) {
                  call("Browser.setWindowBounds", {{"windowId", win.value("windowId", 0)},
                                                   {"bounds",
                                                    {{"left", b.left},
                                                     {"top", b.top},
                                                     {"width", b.width},
                                                     {"height", b.height}}}});
                });
         });
  }

  const ShellConfig& config_;
  DevToolsPipe& pipe_;
  const std::function<void()>& setup_;
  const CommandHandler& commands_;
  const std::function<void()>& page_lost_;
  const std::string csp_;
  const std::string origin_;
  // Atomic because host events call from other threads; the plain members below belong to the
  // thread that runs the loop.
  std::atomic<int> next_id_ = 1;
  std::map<int, Reply> replies_;
  std::string page_session_;
  std::string page_target_;
  // Id of the page's main script context; 0 while there is none.
  int main_context_ = 0;
  bool setup_done_ = false;
  bool window_sized_ = false;
  bool window_closed_ = false;
};

// A browser ended by signal 9 gives "segnale 9", one that exits with status 1 gives "codice 1".
std::string exit_text(const platform::BrowserExit& exit) {
  return (exit.signaled ? "segnale " : "codice ") + std::to_string(exit.code);
}

}  // namespace

Expected<int> run_shell(const ShellConfig& config, const std::function<void()>& setup,
                        const CommandHandler& commands, const std::function<void()>& on_page_lost) {
  using R = Expected<int>;
  // The browser can vanish while a message is being written; without this, a write to the closed
  // pipe could end the whole program on POSIX systems.
  platform::ignore_broken_pipes();
  const auto exe = platform::find_browser();
  if (!exe)
    return R::failure(
        "browser Chromium non trovato (installa chromium o indica il programma in "
        "VELTRA_CHROMIUM)");
  auto profile = platform::claim_profile_dir();
  if (!profile) return R::failure("profilo del browser non disponibile: " + profile.error());
  // Must come before the launch, since the browser reads its preferences when it starts.
  if (Status prepared = prepare_profile(*profile); !prepared)
    return R::failure("profilo del browser non disponibile: " + prepared.error());
  LaunchOptions options;
  options.profile_dir = *profile;
  options.app_url =
      config.dev_server ? std::string(kDevOrigin) + "/" : std::string(kAppOrigin) + "/index.html";
  options.width = kInnerWidth;
  options.height = kInnerHeight;
  options.no_sandbox = platform::browser_needs_no_sandbox();
  options.extra = config.extra_browser_args;
  auto browser = platform::launch_browser(*exe, browser_arguments(options), config.browser_log);
  if (!browser) return R::failure("avvio del browser fallito: " + browser.error());

  bool window_closed = false;
  {
    // The block destroys the session before the pipe it refers to, and both before the wait below;
    // the one fact needed later is copied out.
    DevToolsPipe pipe(std::move(browser->pipe));
    Session session(config, pipe, setup, commands, on_page_lost);
    session.run();
    window_closed = session.window_closed();
  }
  // The status is collected before the kill, so it reflects how the browser ended by itself.
  const platform::BrowserExit exit = browser->process->wait();
  // Whatever ended the browser, none of its processes outlives it.
  browser->process->kill();

  // Checked first, because a lost display also takes the browser down and would otherwise be
  // reported as a browser failure.
  if (auto gone = platform::display_unreachable()) {
    diag::err("[shell] il server X e' terminato: {}", *gone);
    return 1;
  }
  // Success needs all three conditions. A closed window with exit status 1 is still logged as
  // "codice 1" and returns 1.
  if (window_closed && !exit.signaled && exit.code == 0) return 0;
  diag::err("[shell] il browser e' terminato inaspettatamente: {}",
            window_closed ? exit_text(exit) : exit_text(exit) + ", con la finestra ancora aperta");
  return 1;
}

}  // namespace veltra::shell

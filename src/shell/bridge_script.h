#pragma once

#include <string_view>

namespace veltra::shell {

/// Name of the DevTools binding that carries the page's command calls.
inline constexpr std::string_view kBindingName = "__veltraChiamata";
/// Name of the function through which the host answers a call.
inline constexpr std::string_view kAnswerFunction = "__veltraRisposta";
/// Name of the function through which the host hands the page an event.
inline constexpr std::string_view kEventFunction = "__veltraEvento";

/// Script evaluated in every new document of the app page before the page's
/// own scripts: defines window.veltraHost.invoke(command, args) → Promise.
/// A call is sent as "<id>\n<command as JSON string>\n<args as JSON>";
/// arguments that JSON cannot express reject the promise at once. An event
/// from the host (PageEvents) reaches the page as the DOM event "veltra-host"
/// on window, with the event's value as `detail`.
inline constexpr std::string_view kBridgeScript = R"JS((() => {
  if (window.top !== window || typeof window.__veltraChiamata !== 'function') return;
  const send = window.__veltraChiamata;
  try { delete window.__veltraChiamata; } catch (e) {}
  const pending = new Map();
  let next = 1;
  Object.defineProperty(window, '__veltraRisposta', {
    value: (id, ok, value) => {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value); else p.reject(value);
    },
  });
  Object.defineProperty(window, '__veltraEvento', {
    value: (detail) => {
      window.dispatchEvent(new CustomEvent('veltra-host', { detail }));
    },
  });
  Object.defineProperty(window, 'veltraHost', {
    value: Object.freeze({
      invoke(command, args = {}) {
        return new Promise((resolve, reject) => {
          const id = next++;
          // The id travels outside the JSON, so the host can answer even a
          // call whose arguments it cannot read.
          const text = `${id}\n${JSON.stringify(String(command))}\n${JSON.stringify(args)}`;
          pending.set(id, { resolve, reject });
          send(text);
        });
      },
    }),
  });
})();)JS";

}  // namespace veltra::shell

#pragma once

#include <string_view>

namespace veltra::shell {

/// Name of the DevTools binding that carries the page's command calls.
inline constexpr std::string_view kBindingName = "__veltraChiamata";
/// Name of the function through which the host answers a call.
inline constexpr std::string_view kAnswerFunction = "__veltraRisposta";

/// Script evaluated in every new document of the app page before the page's
/// own scripts: defines window.veltraHost.invoke(command, args) → Promise.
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
  Object.defineProperty(window, 'veltraHost', {
    value: Object.freeze({
      invoke(command, args = {}) {
        return new Promise((resolve, reject) => {
          const id = next++;
          pending.set(id, { resolve, reject });
          send(JSON.stringify({ id, cmd: String(command), args }));
        });
      },
    }),
  });
})();)JS";

}  // namespace veltra::shell

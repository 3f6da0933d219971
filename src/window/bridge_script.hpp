#pragma once
// The page's bridge in the window: `window.skyvane` with invoke(cmd, args) and listen(name, handler),
// injected at document start into the main frame. Calls go out as script messages to the
// handler "skyvane"; answers and events come back in order through __skyvaneDeliver, which the
// shell calls with its values as arguments (never spliced into script text).
namespace skyvane::gtk {

inline constexpr const char* bridge_script = R"JS((() => {
  "use strict";
  const channel = window.webkit.messageHandlers.skyvane;
  const post = channel.postMessage.bind(channel);
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      try {
        post(JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args }));
      } catch (e) {
        pending.delete(id);
        reject(String(e));
      }
    });
  }

  function listen(name, handler) {
    const key = String(name);
    if (!listeners.has(key)) listeners.set(key, []);
    listeners.get(key).push(handler);
    return Promise.resolve(() => {
      const list = listeners.get(key) || [];
      const at = list.indexOf(handler);
      if (at >= 0) list.splice(at, 1);
    });
  }

  function deliver(kind, id, name, text) {
    const value = JSON.parse(text);
    if (kind === "event") {
      for (const handler of (listeners.get(name) || []).slice()) {
        try { handler({ event: name, payload: value }); } catch (e) { console.error(e); }
      }
      return;
    }
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (kind === "resolve") call.resolve(value); else call.reject(value);
  }

  Object.defineProperty(window, "__skyvaneDeliver", { value: deliver });
  Object.defineProperty(window, "skyvane", { value: Object.freeze({ invoke, listen }), enumerable: true });
})();
)JS";

}  // namespace skyvane::gtk

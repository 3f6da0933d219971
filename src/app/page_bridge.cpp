/*
 * Assembles the bridge script by placing a host's transport fragment between two fixed JavaScript
 * halves, and computes cut points for long text. The halves track pending calls by an increasing
 * id and listeners by event name, and deliver settles or dispatches whatever the transport hands
 * back.
 */
#include "app/page_bridge.hpp"

#include <algorithm>

namespace skyvane {

namespace {

// Handlers run over a copy of the list, so one that unsubscribes during an event does not skip the
// next; an unknown or already settled id is ignored.
constexpr std::string_view bridge_start = R"JS((() => {
  "use strict";
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;

  function deliver(kind, id, name, value) {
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

)JS";

// The call is registered before send runs, so an answer delivered at once still finds it.
constexpr std::string_view bridge_end = R"JS(

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      const failed = (e) => { pending.delete(id); reject(String(e)); };
      try {
        Promise.resolve(send(JSON.stringify({ id, cmd: String(cmd), args: args === undefined ? {} : args })))
          .catch(failed);
      } catch (e) {
        failed(e);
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

  Object.defineProperty(window, "skyvane", { value: Object.freeze({ invoke, listen }), enumerable: true });
})();
)JS";

}  // namespace

std::vector<std::size_t> page_text_cuts(std::string_view text, std::size_t piece_bytes) {
    std::vector<std::size_t> cuts;
    // The cuts.empty() condition gives an empty text one cut at 0. With piece_bytes 2 and the text
    // "aé" (é takes two bytes), the first end, 2, falls inside é and backs up to 1, so the cuts
    // are 1 and 3.
    for (std::size_t at = 0; at < text.size() || cuts.empty();) {
        std::size_t end = std::min(text.size(), at + std::max<std::size_t>(piece_bytes, 1));
        // Back over the continuation bytes (10xxxxxx) to the start of the character they belong to.
        std::size_t start = end;
        while (start > at && start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (start > at) end = start;  // a piece of nothing but continuation bytes is cut as it is
        cuts.push_back(end);
        at = end;
    }
    return cuts;
}

std::string page_bridge_script(std::string_view transport) {
    std::string script;
    script.reserve(bridge_start.size() + transport.size() + bridge_end.size());
    script.append(bridge_start).append(transport).append(bridge_end);
    return script;
}

}  // namespace skyvane

#pragma once
// The window's transport of the page's bridge (app/page_bridge.hpp), injected at document start
// into the main frame: calls go out as script messages to the handler "skyvane"; answers and
// events come back in order through __skyvaneDeliver, which the shell calls with its values as
// arguments (never spliced into script text), a long text in several calls.
namespace skyvane::gtk {

inline constexpr const char* bridge_transport = R"JS(  const channel = window.webkit.messageHandlers.skyvane;
  const post = channel.postMessage.bind(channel);
  const send = (message) => { post(message); };
  // A long text comes in pieces: every one but the last with the kind "part".
  let parts = [];
  Object.defineProperty(window, "__skyvaneDeliver", {
    value: (kind, id, name, text) => {
      if (kind === "part") {
        parts.push(text);
        return;
      }
      if (parts.length > 0) {
        parts.push(text);
        text = parts.join("");
        parts = [];
      }
      deliver(kind, id, name, JSON.parse(text));
    },
  });)JS";

}  // namespace skyvane::gtk

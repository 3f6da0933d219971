#pragma once
// The window's transport of the page's bridge (app/page_bridge.hpp), injected at document start
// into the main frame: calls go out as script messages to the handler "skyvane"; answers and
// events come back in order through __skyvaneDeliver, which the shell calls with its values as
// arguments (never spliced into script text).
namespace skyvane::gtk {

inline constexpr const char* bridge_transport = R"JS(  const channel = window.webkit.messageHandlers.skyvane;
  const post = channel.postMessage.bind(channel);
  const send = (message) => { post(message); };
  Object.defineProperty(window, "__skyvaneDeliver", {
    value: (kind, id, name, text) => deliver(kind, id, name, JSON.parse(text)),
  });)JS";

}  // namespace skyvane::gtk

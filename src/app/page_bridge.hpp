#pragma once
// The page's bridge, the same in every host that shows the page: `window.skyvane` with
// invoke(cmd, args) and listen(name, handler). A host gives only its transport, a script
// fragment that defines `send(message)` (the call as JSON text; it may throw, or return a
// promise that rejects with the reason) and hands every answer and event to
// `deliver(kind, id, name, value)`, kind being "resolve", "reject" or "event".
#include <string>
#include <string_view>

namespace skyvane {

// The whole bridge script around `transport`, as one function run once at document start.
std::string page_bridge_script(std::string_view transport);

}  // namespace skyvane

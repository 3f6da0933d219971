#pragma once
// The page's bridge, the same in every host that shows the page: `window.skyvane` with
// invoke(cmd, args) and listen(name, handler). A host gives only its transport, a script
// fragment that defines `send(message)` (the call as JSON text; it may throw, or return a
// promise that rejects with the reason) and hands every answer and event to
// `deliver(kind, id, name, value)`, kind being "resolve", "reject" or "event".
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace skyvane {

// The whole bridge script around `transport`, as one function run once at document start.
std::string page_bridge_script(std::string_view transport);

// Where a host that hands a long text to the page in pieces cuts it: after `piece_bytes` bytes
// each, or a little before, so that no UTF-8 character is cut in two. The end of each piece in
// order, the last being the text's size; a text no longer than piece_bytes is one piece.
std::vector<std::size_t> page_text_cuts(std::string_view text, std::size_t piece_bytes);

}  // namespace skyvane

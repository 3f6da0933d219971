#pragma once
// Reading the board identity records back from JSON (saved log files keep the `Ident` of the
// board they came from). Each record is an object with every member required, in any order,
// others ignored, none repeated; or an array of the members' values in declaration order.
// The writers of these records live with the protocol.
#include <string_view>

#include "board/board_records.hpp"
#include "core/result.hpp"
#include "core/strict_json.hpp"

namespace skyvane {

// How the reader's messages name the records.
inline constexpr std::string_view expecting_version = "struct Version";
inline constexpr std::string_view expecting_firmware = "struct Firmware";
inline constexpr std::string_view expecting_ident = "struct Ident";

// Readers for use inside a larger record: they read one value from `reader`.
Version read_version(StrictReader& reader);
Firmware read_firmware(StrictReader& reader);
Ident read_ident(StrictReader& reader);

// Whole texts: the record and nothing but white space around it.
Result<Version> deserialize_version(std::string_view json);
Result<Firmware> deserialize_firmware(std::string_view json);
Result<Ident> deserialize_ident(std::string_view json);

}  // namespace skyvane

#pragma once
// How the JSON readers describe a value they did not expect: "integer `-1`",
// "floating point `1.5`", "string \"1\"", "boolean `true`", "null", "map", "sequence".
#include <string>

#include <nlohmann/json.hpp>

namespace skyvane {

std::string describe_json_value(const nlohmann::json& value);
// A double written in full decimal form, never with an exponent, with ".0" when whole
// (18446744073709552000.0, 0.0000001).
std::string full_decimal_text(double value);
// A JSON string's text as the readers quote it: "\"a\\\"b\"".
std::string quoted_text(std::string_view text);

}  // namespace skyvane

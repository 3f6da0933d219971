#pragma once
// Numbers inside message texts and tables: a fixed count of decimals, rounded from the
// exact binary value with exact ties to the even digit, no grouping, any process locale.
#include <string>

namespace skyvane {

// fixed_decimals(2.5, 0) == "2", fixed_decimals(0.125, 2) == "0.12", fixed_decimals(1234.5, 1) == "1234.5"
std::string fixed_decimals(double value, int decimals);
// Appends the same text to `out`, without a temporary.
void append_fixed_decimals(std::string& out, double value, int decimals);

}  // namespace skyvane

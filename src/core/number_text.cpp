#include "core/number_text.hpp"

#include <charconv>
#include <cmath>

namespace skyvane {

void append_fixed_decimals(std::string& out, double value, int decimals) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value > 0 ? "inf" : "-inf";
        return;
    }
    char buf[400];  // the widest double in fixed form with a few decimals fits
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    out.append(buf, end);
}

std::string fixed_decimals(double value, int decimals) {
    std::string out;
    append_fixed_decimals(out, value, decimals);
    return out;
}

}  // namespace skyvane

/*
 * Builds the names new log files get: a serial tag from the board's serial number, a dated name
 * from the download time, and numbered variants for when a name is already taken.
 */
#include "logs/log_naming.hpp"

namespace skyvane {

std::string serial_tag(std::string_view serial) {
    std::string tag;
    for (const char c : serial) {
        const bool letter_or_digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter_or_digit) continue;
        tag.push_back(c);
        // Stops at eight: "51-A0:B0A2xyz" gives "51A0B0A2".
        if (tag.size() == 8) break;
    }
    return tag.empty() ? "board" : tag;
}

std::string log_file_name(std::string_view downloaded, std::string_view serial) {
    std::string digits;
    for (const char c : downloaded)
        if (c >= '0' && c <= '9') digits.push_back(c);
    const std::string tag = serial_tag(serial);
    // Only the digits count, so any separators work: "2024-05-01T12:30:45Z" yields
    // "20240501123045", which is split as 4, 2, 2 and 6 digits.
    if (digits.size() != 14) return "log " + tag + ".zeplog";
    return digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2) + " " + digits.substr(8, 6) +
           " " + tag + ".zeplog";
}

std::string numbered_log_file_name(const std::string& name, std::uint64_t n) {
    if (n <= 1) return name;
    constexpr std::string_view extension = ".zeplog";
    const bool has_extension = name.size() >= extension.size() &&
                               name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
    // Without the extension the whole name is the stem: "x" with n 2 gives "x (2).zeplog".
    const std::string stem = has_extension ? name.substr(0, name.size() - extension.size()) : name;
    return stem + " (" + std::to_string(n) + ").zeplog";
}

}  // namespace skyvane

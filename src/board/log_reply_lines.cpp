/*
 * Reads numbers out of the board's log reply lines for the dump and erase code. Each reader scans
 * the line's words, or its fixed opening, and gives none rather than a partial value when nothing
 * reads.
 */
#include "board/log_reply_lines.hpp"

#include "core/text.hpp"
#include "board/protocol.hpp"

namespace skyvane {

std::optional<std::uint32_t> read_key_u32(std::string_view line, std::string_view key) {
    for (const std::string_view word : split_whitespace(line)) {
        // The size test needs at least one character after "key=". A word whose value does not
        // read is passed over so a later word can still match: "count=x count=5" gives 5.
        if (word.size() < key.size() + 2 || word.compare(0, key.size(), key) != 0 || word[key.size()] != '=') continue;
        if (auto value = parse_unsigned_decimal32(word.substr(key.size() + 1))) return value;
    }
    return std::nullopt;
}

std::optional<std::uint32_t> read_end_crc(std::string_view line) {
    for (const std::string_view word : split_whitespace(line)) {
        if (word.size() < 4 || word.compare(0, 4, "crc=") != 0) continue;
        if (auto value = parse_hex_u32(word.substr(4))) return value;
    }
    return std::nullopt;
}

std::optional<EraseProgress> read_erase_progress(std::string_view line) {
    if (line.size() < 6 || line.compare(0, 6, "ERASE ") != 0) return std::nullopt;
    const std::string_view rest = line.substr(6);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto done = parse_unsigned_decimal32(trim_whitespace(rest.substr(0, slash)));
    const auto total = parse_unsigned_decimal32(trim_whitespace(rest.substr(slash + 1)));
    if (!done || !total) return std::nullopt;
    return EraseProgress{*done, *total};
}

}  // namespace skyvane

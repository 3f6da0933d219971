#pragma once
// Reading the board's log reply lines: the DUMP header, the END line and the ERASE progress
// lines, and the words and numbers they are made of.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/number_reading.hpp"

namespace skyvane {

// The value of the first word "key=N" of the line whose N is an unsigned 32-bit decimal
// (an optional "+", digits, leading zeros allowed).
// `key` is five characters ("first", "count"); a word "key=" with anything else is passed over.
std::optional<std::uint32_t> read_key_u32(std::string_view line, std::string_view key);

// The checksum of an END line: the first word "crc=H" whose H reads with parse_hex_u32.
std::optional<std::uint32_t> read_end_crc(std::string_view line);

struct EraseProgress {
    std::uint32_t done = 0;
    std::uint32_t total = 0;
    bool operator==(const EraseProgress&) const = default;
};

// The two numbers of a progress line "ERASE {done}/{total}": the rest after "ERASE " split
// at its first "/", each side trimmed of white space and read as an unsigned 32-bit decimal; none
// when the line does not begin "ERASE " or either side does not read.
std::optional<EraseProgress> read_erase_progress(std::string_view line);

}  // namespace skyvane

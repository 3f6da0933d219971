#pragma once
// One 16-byte log record as the board stores it (little-endian fields, CRC-8 in byte 15).
// The simulated board writes its log with these helpers too.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace skyvane {

struct RawRecord {
    std::array<std::uint8_t, 16> bytes{};

    std::uint32_t t_ms() const {
        return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
               static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
    }
    // The four 16-bit words at bytes 4-5, 6-7, 8-9, 10-11 (index 0 to 3).
    std::uint16_t word(int index) const {
        const auto at = static_cast<std::size_t>(4 + 2 * index);
        return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
    }
    std::int16_t signed_word(int index) const { return static_cast<std::int16_t>(word(index)); }
    std::uint8_t byte12() const { return bytes[12]; }
    std::uint8_t byte13() const { return bytes[13]; }
    std::uint8_t flags() const { return bytes[14]; }
    std::uint8_t crc() const { return bytes[15]; }
    // Record kind from flags bits 5-7: 0 sample, 1 header, 2 vector, 3 calibration.
    std::uint8_t kind() const { return static_cast<std::uint8_t>(flags() >> 5); }

    bool operator==(const RawRecord&) const = default;
};

enum class RecordKind : std::uint8_t { sample = 0, header = 1, vector = 2, calibration = 3 };

// CRC-8, polynomial 0x07, start value 0x5A, no reflection, no final XOR.
std::uint8_t crc8(const std::uint8_t* data, std::size_t size);

// Builds a record from its fields and fills in the CRC byte.
RawRecord make_raw_record(std::uint32_t t_ms, std::uint16_t w0, std::uint16_t w1, std::uint16_t w2,
                          std::uint16_t w3, std::uint8_t b12, std::uint8_t b13, std::uint8_t flags);

// Appends the record as 32 lowercase hex digits, byte 0 first (its form in DUMP lines and log files).
void append_record_hex(std::string& out, const RawRecord& record);
// The records one after another in that form, nothing between them.
std::string records_hex_text(std::span<const RawRecord> records);

// True when byte 15 matches the CRC of bytes 0-14.
inline bool crc_matches(const RawRecord& r) { return crc8(r.bytes.data(), 15) == r.bytes[15]; }

}  // namespace skyvane

/*
 * Builds, checks and prints 16-byte log records. make_raw_record lays the time and words out
 * little-endian, then seals byte 15 with crc8 over bytes 0-14. append_record_hex and
 * records_hex_text turn records into lowercase hex, two digits per byte.
 */
#include "board/raw_record.hpp"

namespace skyvane {
namespace {

// Each entry is the CRC of one byte after eight MSB-first shifts, XORing in 0x07 whenever the top
// bit falls out, so crc8 needs only one lookup per byte.
constexpr std::array<std::uint8_t, 256> make_crc8_table() {
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        auto c = static_cast<std::uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            c = static_cast<std::uint8_t>((c & 0x80) ? (c << 1) ^ 0x07 : c << 1);
        table[static_cast<std::size_t>(i)] = c;
    }
    return table;
}

constexpr auto crc8_table = make_crc8_table();

// Low byte at `at` and high byte after it, so 0x1234 is stored as 34 12.
void put16(RawRecord& r, std::size_t at, std::uint16_t v) {
    r.bytes[at] = static_cast<std::uint8_t>(v & 0xFF);
    r.bytes[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

std::uint8_t crc8(const std::uint8_t* data, std::size_t size) {
    std::uint8_t crc = 0x5A;
    for (std::size_t i = 0; i < size; ++i) crc = crc8_table[crc ^ data[i]];
    return crc;
}

RawRecord make_raw_record(std::uint32_t t_ms, std::uint16_t w0, std::uint16_t w1, std::uint16_t w2,
                          std::uint16_t w3, std::uint8_t b12, std::uint8_t b13, std::uint8_t flags) {
    RawRecord r;
    for (std::size_t i = 0; i < 4; ++i) r.bytes[i] = static_cast<std::uint8_t>(t_ms >> (8 * i));
    put16(r, 4, w0);
    put16(r, 6, w1);
    put16(r, 8, w2);
    put16(r, 10, w3);
    r.bytes[12] = b12;
    r.bytes[13] = b13;
    r.bytes[14] = flags;
    r.bytes[15] = crc8(r.bytes.data(), 15);
    return r;
}

void append_record_hex(std::string& out, const RawRecord& record) {
    static constexpr char digits[] = "0123456789abcdef";
    char text[32];
    for (std::size_t i = 0; i < record.bytes.size(); ++i) {
        // The high nibble comes first, so byte 0xA5 prints as "a5".
        text[2 * i] = digits[record.bytes[i] >> 4];
        text[2 * i + 1] = digits[record.bytes[i] & 0x0F];
    }
    out.append(text, sizeof text);
}

std::string records_hex_text(std::span<const RawRecord> records) {
    std::string text;
    text.reserve(records.size() * 32);
    for (const RawRecord& record : records) append_record_hex(text, record);
    return text;
}

}  // namespace skyvane

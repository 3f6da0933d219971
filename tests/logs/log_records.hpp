/*
 * Builds 16-byte log records for the tests: RecordBytes writes little-endian fields at fixed
 * offsets into a zeroed array, and sealed() sets the check byte over bytes 0 to 14. Byte 14
 * carries the record's kind in its top three bits (sample 0, header 1, vector 2, calibration 3),
 * and in a sample also the state, jumper and valid bits. with_bad_check and erased_record give
 * inputs that must not decode as records, and hex_text and log_file_text turn records into the
 * text a log file holds.
 */
#pragma once
// Hand-made log records for the tests, laid out and checked here without the code under test:
// a bitwise CRC-8 and the byte layout written out field by field.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "board/raw_record.hpp"

namespace skyvane::test {

// CRC-8 computed bit by bit: polynomial 0x07, start 0x5A, most significant bit first.
inline std::uint8_t bitwise_crc8(const std::uint8_t* data, std::size_t size) {
    std::uint8_t crc = 0x5A;
    for (std::size_t i = 0; i < size; ++i) {
        // Each byte is XORed into the register and then shifted out one bit at a time, XORing in
        // 0x07 whenever a set bit leaves the top.
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint8_t>((crc & 0x80) ? ((crc << 1) ^ 0x07) : (crc << 1));
    }
    return crc;
}

// Fields are written by offset in any order and are not checked; each offset must leave the
// field's bytes inside the 16, and offset 15 is reserved for the check byte.
class RecordBytes {
public:
    RecordBytes& u32(std::size_t at, std::uint32_t v) {
        // Least significant byte first: 0x00000BB8 (3000) is stored as B8 0B 00 00.
        for (int i = 0; i < 4; ++i) bytes_[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        return *this;
    }
    RecordBytes& u16(std::size_t at, std::uint16_t v) {
        bytes_[at] = static_cast<std::uint8_t>(v);
        bytes_[at + 1] = static_cast<std::uint8_t>(v >> 8);
        return *this;
    }
    // A negative value keeps its two's complement bits: -30 becomes 0xFFE2, stored as E2 FF.
    RecordBytes& i16(std::size_t at, std::int16_t v) { return u16(at, static_cast<std::uint16_t>(v)); }
    RecordBytes& u8(std::size_t at, std::uint8_t v) {
        bytes_[at] = v;
        return *this;
    }
    // The finished record with its check byte.
    RawRecord sealed() const {
        RawRecord r;
        r.bytes = bytes_;
        // Byte 15 is always overwritten here, so anything written there before is lost.
        r.bytes[15] = bitwise_crc8(r.bytes.data(), 15);
        return r;
    }

private:
    std::array<std::uint8_t, 16> bytes_{};
};

struct SampleSpec {
    std::uint32_t t_ms = 0;
    std::int16_t bx = 0, by = 0, bz = 0;
    std::uint16_t bank = 0;
    std::uint8_t battery = 79, match = 0;
    std::uint8_t state = 0;
    bool jumper = true;
    bool valid = true;
};

inline RawRecord sample_record(const SampleSpec& s) {
    // The state takes bits 0 to 2, the jumper 0x08 and validity 0x10, so kind bits 5 to 7 stay 0;
    // state 2, fitted and valid gives 0x1A.
    const auto flags = static_cast<std::uint8_t>((s.state & 7) | (s.jumper ? 0x08 : 0) | (s.valid ? 0x10 : 0));
    return RecordBytes()
        .u32(0, s.t_ms)
        .i16(4, s.bx)
        .i16(6, s.by)
        .i16(8, s.bz)
        .u16(10, s.bank)
        .u8(12, s.battery)
        .u8(13, s.match)
        .u8(14, flags)
        .sealed();
}

// Only bx is set among the readings; the rest keep SampleSpec's defaults, and every record made
// here is valid.
inline RawRecord sample_at(std::uint32_t t_ms, std::uint8_t state = 2, bool jumper = true) {
    SampleSpec s;
    s.t_ms = t_ms;
    s.state = state;
    s.jumper = jumper;
    s.bx = 100;
    return sample_record(s);
}

inline RawRecord header_record(std::uint32_t t_ms, std::uint8_t major = 0, std::uint8_t minor = 3,
                               std::uint8_t patch = 0, std::uint8_t protocol = 2, std::uint16_t threshold_milli = 220,
                               std::uint16_t hold_ms = 120) {
    return RecordBytes()
        .u32(0, t_ms)
        .u8(4, major)
        .u8(5, minor)
        .u8(6, patch)
        .u8(7, protocol)
        .u16(8, threshold_milli)
        .u16(10, hold_ms)
        .u8(12, 20)
        .u8(13, 30)
        .u8(14, 1 << 5)
        .sealed();
}

inline RawRecord xyz_record(std::uint8_t kind, std::uint32_t t_ms, std::int16_t x, std::int16_t y, std::int16_t z) {
    // Bytes 10 to 13 and the low five bits of byte 14 stay zero in these records.
    return RecordBytes().u32(0, t_ms).i16(4, x).i16(6, y).i16(8, z).u8(14, static_cast<std::uint8_t>(kind << 5)).sealed();
}
inline RawRecord vector_record(std::uint32_t t_ms, std::int16_t x, std::int16_t y, std::int16_t z) {
    return xyz_record(2, t_ms, x, y, z);
}
inline RawRecord calibration_record(std::uint32_t t_ms, std::int16_t x, std::int16_t y, std::int16_t z) {
    return xyz_record(3, t_ms, x, y, z);
}

inline RawRecord with_bad_check(RawRecord r) {
    // The first 15 bytes are unchanged, so their check still comes out as before and the flipped
    // low bit can never match it.
    r.bytes[15] = static_cast<std::uint8_t>(r.bytes[15] ^ 0x01);
    return r;
}

inline RawRecord erased_record() {
    RawRecord r;
    // The check byte is 0xFF as well; the summary tests expect such records to be counted without
    // forming a flight.
    r.bytes.fill(0xFF);
    return r;
}

// Two lowercase digits per byte, high nibble first, so each record becomes 32 characters; 0x1A
// gives "1a".
inline std::string hex_text(std::span<const RawRecord> records) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(records.size() * 32);
    for (const RawRecord& r : records)
        for (const std::uint8_t b : r.bytes) {
            out.push_back(digits[b >> 4]);
            out.push_back(digits[b & 0xF]);
        }
    return out;
}

// A log file's text as the download writes it, around a records text.
inline std::string log_file_text(const std::string& records, const std::string& serial = "51A0B0A2D00C0FFE",
                                 const std::string& version = R"({"major":0,"minor":3,"patch":0})") {
    // The records, serial and version texts go in unescaped, so callers pass only text that needs
    // no JSON escaping.
    return R"({"format":"tarnwick.skyvane.log","version":1,"generator":"Skyvane 0.3.0",)"
           R"("downloaded":"2024-05-01T12:30:45Z","board":{"firmware":{"hardware_rev":"B","version":)" +
           version + R"(,"protocol":2},"serial":")" + serial + R"("},"records":")" + records + "\"}\n";
}

}  // namespace skyvane::test

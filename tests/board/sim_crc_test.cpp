// The two check sums the simulated board writes: the log records' CRC-8 and DUMP's CRC-32.
#include <gtest/gtest.h>

#include <string_view>

#include "board/crc32.hpp"
#include "board/raw_record.hpp"

namespace skyvane {
namespace {

const std::uint8_t* bytes_of(std::string_view text) { return reinterpret_cast<const std::uint8_t*>(text.data()); }

TEST(SimCrc, Crc8CheckValue) { EXPECT_EQ(crc8(bytes_of("123456789"), 9), 0x58); }

TEST(SimCrc, WorkedSampleRecord) {
    // t 1000 ms, bx 100, by -200, bz 300, bank 9000 mV, battery 7.9 V, match 7.8 V, armed with the jumper and
    // a valid reading.
    const RawRecord r = make_raw_record(1000, 100, static_cast<std::uint16_t>(-200), 300, 9000, 79, 78, 0x1A);
    const std::array<std::uint8_t, 16> expected{0xe8, 0x03, 0x00, 0x00, 0x64, 0x00, 0x38, 0xff,
                                                0x2c, 0x01, 0x28, 0x23, 0x4f, 0x4e, 0x1a, 0xa1};
    EXPECT_EQ(r.bytes, expected);
    EXPECT_TRUE(crc_matches(r));
}

TEST(SimCrc, Crc32CheckValueAndPieces) {
    EXPECT_EQ(crc32(bytes_of("123456789"), 9), 0xCBF43926u);
    EXPECT_EQ(crc32(nullptr, 0), 0u);
    // Fed in pieces, as DUMP feeds it record by record, it gives the same value.
    Crc32 pieces;
    pieces.add(bytes_of("1234"), 4);
    pieces.add(bytes_of(""), 0);
    pieces.add(bytes_of("56789"), 5);
    EXPECT_EQ(pieces.value(), 0xCBF43926u);
    EXPECT_EQ(crc32(bytes_of("a"), 1), 0xE8B7BE43u);
}

}  // namespace
}  // namespace skyvane

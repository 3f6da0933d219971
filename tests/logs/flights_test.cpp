/*
 * Tests the CRC-8 check and the decoding that turns a log's 16-byte raw records into flights. A
 * bitwise reference CRC is first checked against a check string and a worked record. The table
 * form crc8 is then compared with it on pseudo-random data and on every single byte.
 * decode_flights is driven through table cases that fix where flights split and which records are
 * ignored, counted as damaged or attached to a flight. A large random mix then checks ordering
 * invariants on every decoded flight.
 */
#include "logs/flights.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "logs/log_records.hpp"

namespace skyvane {
namespace {

using test::calibration_record;
using test::erased_record;
using test::header_record;
using test::sample_at;
using test::vector_record;
using test::with_bad_check;

// Reads exactly 16 two-digit hex pairs, so the text needs at least 32 hex characters; a pair
// sscanf cannot parse leaves that byte 0.
RawRecord record_from_hex(const char* hex) {
    RawRecord r;
    for (std::size_t i = 0; i < 16; ++i) {
        unsigned value = 0;
        std::sscanf(hex + 2 * i, "%2x", &value);
        r.bytes[i] = static_cast<std::uint8_t>(value);
    }
    return r;
}

TEST(Crc8, BitwiseReferenceMeetsTheCheckValues) {
    const char* check = "123456789";
    // "123456789" is the usual CRC check input, and its expected result here is 0x58.
    EXPECT_EQ(test::bitwise_crc8(reinterpret_cast<const std::uint8_t*>(check), 9), 0x58);
    const RawRecord worked = record_from_hex("e80300006400" "38ff2c0128234f4e1aa1");
    // The CRC over the first 15 bytes equals the record's last byte, 0xA1, so the 16th byte holds
    // the check.
    EXPECT_EQ(test::bitwise_crc8(worked.bytes.data(), 15), 0xA1);
}

TEST(Crc8, TableFormAgreesWithTheBitwiseFormOnEveryByteAndLength) {
    const char* check = "123456789";
    EXPECT_EQ(crc8(reinterpret_cast<const std::uint8_t*>(check), 9), 0x58);
    std::uint8_t data[15];
    std::uint32_t seed = 12345;
    // Each round fills the buffer from a linear congruential generator, using bits 16 to 23 of its
    // state. Lengths cycle through 0 to 15, so the empty input is included.
    for (int round = 0; round < 2000; ++round) {
        for (auto& b : data) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<std::uint8_t>(seed >> 16);
        }
        const std::size_t length = static_cast<std::size_t>(round % 16);
        ASSERT_EQ(crc8(data, length), test::bitwise_crc8(data, length));
    }
    // Each of the 256 single-byte inputs is compared as well.
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        ASSERT_EQ(crc8(&byte, 1), test::bitwise_crc8(&byte, 1));
    }
}

TEST(Crc8, MakeRawRecordLaysOutFieldsLikeTheBoard) {
    // -200 is passed as its unsigned 16-bit bit pattern; decoding the same record below gives -200
    // back, so that field is read as signed.
    const RawRecord made = make_raw_record(1000, 100, static_cast<std::uint16_t>(-200), 300, 9000, 79, 78, 0x1A);
    EXPECT_EQ(made, record_from_hex("e8030000640038ff2c0128234f4e1aa1"));
}

TEST(DecodeFlights, TheWorkedExampleIsOneFlightOfOneSample) {
    const RawRecord records[] = {record_from_hex("e8030000640038ff2c0128234f4e1aa1")};
    const auto flights = decode_flights(records);
    ASSERT_EQ(flights.size(), 1u);
    ASSERT_EQ(flights[0].samples.size(), 1u);
    const Sample s = flights[0].samples[0];
    // The decoded sample carries the values used to build this record with make_raw_record in the
    // test above.
    EXPECT_EQ(s, (Sample{1000, 100, -200, 300, 9000, 79, 78, 2, true, true}));
    // No header record is present, yet the lone sample still forms a flight of its own.
    EXPECT_FALSE(flights[0].header);
    EXPECT_EQ(flights[0].damaged, 0u);
}

TEST(DecodeFlights, HeaderCalibrationAndVectorFieldsAreRead) {
    const RawRecord records[] = {header_record(77, 3, 1, 4, 2, 250, 130), vector_record(78, 310, -95, 12),
                                 calibration_record(79, 509, -2480, -30)};
    const auto flights = decode_flights(records);
    ASSERT_EQ(flights.size(), 1u);
    const Flight& f = flights[0];
    ASSERT_TRUE(f.header);
    EXPECT_EQ(*f.header, (LogHeader{77, Version{3, 1, 4}, 250, 130, 2, 20, 30}));
    ASSERT_TRUE(f.vector);
    EXPECT_EQ(*f.vector, (LogVector{78, 310, -95, 12}));
    ASSERT_TRUE(f.calibration);
    EXPECT_EQ(*f.calibration, (LogCalibration{79, 509, -2480, -30}));
}

// What one decoded flight looks like in a splitting case.
struct FlightShape {
    std::size_t samples;
    bool header;
    // -1 stands in for an absent record, since the check maps an empty optional to -1 before
    // comparing.
    int calibration_x;  // -1: none
    std::uint64_t damaged;
    int vector_x;       // -1: none
    // This is compared only when the flight has samples.
    std::uint32_t first_t_ms = 0;
};

RawRecord kind_record(std::uint8_t kind) { return test::xyz_record(kind, 5, 1, 2, 3); }

// State 6 is never kept in a flight's samples (the invariant test requires 5 or below); it is
// counted as damage instead.
RawRecord state_six_sample(std::uint32_t t_ms) {
    test::SampleSpec s;
    s.t_ms = t_ms;
    s.state = 6;
    return test::sample_record(s);
}

TEST(DecodeFlights, SplittingRules) {
    struct Case {
        const char* name;
        std::vector<RawRecord> records;
        std::vector<FlightShape> flights;
    };
    const RawRecord bad = with_bad_check(sample_at(1));
    // A flight starts at a header, or at a sample that cannot continue the one before. A sample
    // continues only if the previous sample had the jumper fitted and its time is not earlier in
    // an unsigned comparison. Calibration, vector and damaged records ahead of the first header
    // join that header's flight, but without a header or sample they form none. A calibration
    // after a flight's last sample replaces that flight's own calibration.
    const Case cases[] = {
        {"no records", {}, {}},
        {"only erased records", {erased_record(), erased_record()}, {}},
        {"only damaged records", {bad, with_bad_check(header_record(1)), bad}, {}},
        {"only calibration, vector and damaged", {calibration_record(1, 7, 0, 0), vector_record(1, 9, 0, 0), bad}, {}},
        {"one header", {header_record(10)}, {{0, true, -1, 0, -1}}},
        {"two headers in a row", {header_record(10), header_record(20)}, {{0, true, -1, 0, -1}, {0, true, -1, 0, -1}}},
        {"calibration and damaged records before the first header join its flight",
         {calibration_record(1, 5, 0, 0), bad, bad, vector_record(2, 8, 0, 0), header_record(3), sample_at(4)},
         {{1, true, 5, 2, 8, 4}}},
        {"a calibration after the last sample replaces the flight's own",
         {header_record(1), calibration_record(1, 1, 0, 0), sample_at(2), sample_at(3, 0, false),
          calibration_record(4, 2, 0, 0), header_record(5), sample_at(6)},
         {{2, true, 2, 0, -1, 2}, {1, true, -1, 0, -1, 6}}},
        {"a sample with the jumper out ends the flight", {sample_at(1, 0, false), sample_at(2)},
         {{1, false, -1, 0, -1, 1}, {1, false, -1, 0, -1, 2}}},
        {"a jumper-out sample is followed by any sample in a new flight",
         {sample_at(1), sample_at(2, 0, false), sample_at(3, 0, false)},
         {{2, false, -1, 0, -1, 1}, {1, false, -1, 0, -1, 3}}},
        {"equal times with the jumper fitted continue", {sample_at(5), sample_at(5), sample_at(5)},
         {{3, false, -1, 0, -1, 5}}},
        {"a clock going backwards splits", {sample_at(10), sample_at(9)},
         {{1, false, -1, 0, -1, 10}, {1, false, -1, 0, -1, 9}}},
        {"unsigned comparison: 0x80000000 follows 0x7fffffff", {sample_at(0x7FFFFFFF), sample_at(0x80000000u)},
         {{2, false, -1, 0, -1, 0x7FFFFFFF}}},
        {"a state 6 sample counts as damaged and splits nothing",
         {header_record(0), sample_at(1), state_six_sample(2), sample_at(3)}, {{2, true, -1, 1, -1, 1}}},
        {"kind 5 with a good check byte is ignored, with a bad one counted",
         {header_record(0), kind_record(5), with_bad_check(kind_record(5)), kind_record(7), sample_at(1)},
         {{1, true, -1, 1, -1, 1}}},
        {"the first sample after a header joins it whatever its jumper and time",
         {sample_at(50), header_record(500), sample_at(10, 0, false)},
         {{1, false, -1, 0, -1, 50}, {1, true, -1, 0, -1, 10}}},
        {"damage after a split counts in the new flight",
         {sample_at(1, 0, false), bad, sample_at(2), bad, bad},
         {{1, false, -1, 1, -1, 1}, {1, false, -1, 2, -1, 2}}},
        {"the last vector record wins", {header_record(0), vector_record(1, 1, 0, 0), vector_record(2, 2, 0, 0)},
         {{0, true, -1, 0, 2}}},
        {"erased records between samples neither count nor split",
         {sample_at(1), erased_record(), sample_at(2)}, {{2, false, -1, 0, -1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto flights = decode_flights(c.records);
        // Flight counts are asserted first, so a wrong split stops the case before fields are
        // compared by index.
        ASSERT_EQ(flights.size(), c.flights.size());
        for (std::size_t i = 0; i < flights.size(); ++i) {
            SCOPED_TRACE("flight " + std::to_string(i));
            const Flight& got = flights[i];
            const FlightShape& want = c.flights[i];
            EXPECT_EQ(got.samples.size(), want.samples);
            EXPECT_EQ(got.header.has_value(), want.header);
            EXPECT_EQ(got.calibration ? got.calibration->x : -1, want.calibration_x);
            EXPECT_EQ(got.damaged, want.damaged);
            EXPECT_EQ(got.vector ? got.vector->x : -1, want.vector_x);
            if (!got.samples.empty()) {
                EXPECT_EQ(got.samples.front().t_ms, want.first_t_ms);
            }
        }
    }
}

TEST(DecodeFlights, DecodedFlightsKeepTheirInvariants) {
    // A pseudo-random jumble of every kind of record.
    std::vector<RawRecord> records;
    // A 32-bit xorshift with shifts 13, 17 and 5; a nonzero seed keeps it from ever reaching zero.
    std::uint32_t seed = 99;
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    for (int i = 0; i < 5000; ++i) {
        const std::uint32_t r = next();
        // Each of cases 0 to 3 takes about a ninth of the records. The default makes good samples
        // with times 0 to 4095 from the top 12 bits, states 0 to 5, and the jumper out about one
        // time in five. The narrow time range makes backwards clocks frequent.
        switch (r % 9) {
            case 0: records.push_back(header_record(r >> 8)); break;
            case 1: records.push_back(with_bad_check(sample_at(r >> 8))); break;
            case 2: records.push_back(erased_record()); break;
            case 3: records.push_back(state_six_sample(r >> 8)); break;
            default: records.push_back(sample_at(r >> 20, static_cast<std::uint8_t>(r % 6), (r >> 4) % 5 != 0));
        }
    }
    // Within every flight, each sample has state 5 or below, each sample but the last has the
    // jumper fitted, and times never decrease; only the last sample may have the jumper out, since
    // that ends the flight.
    for (const Flight& f : decode_flights(records)) {
        for (std::size_t i = 0; i < f.samples.size(); ++i) {
            EXPECT_LE(f.samples[i].state, 5);
            if (i + 1 < f.samples.size()) {
                EXPECT_TRUE(f.samples[i].jumper);
                EXPECT_LE(f.samples[i].t_ms, f.samples[i + 1].t_ms);
            }
        }
    }
}

}  // namespace
}  // namespace skyvane

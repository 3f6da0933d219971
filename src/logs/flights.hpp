#pragma once
// Decoded log records and the flights cut from a board's log.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "board/board_records.hpp"
#include "board/raw_record.hpp"

namespace skyvane {

// One sample record: a measurement taken while the ARM jumper was fitted (and the one taken
// as it came out). Field counts are 0.244140625 mG.
struct Sample {
    std::uint32_t t_ms = 0;
    std::int16_t bx = 0;
    std::int16_t by = 0;
    std::int16_t bz = 0;
    std::uint16_t bank = 0;    // firing bank, mV
    std::uint8_t battery = 0;  // tenths of a volt
    std::uint8_t match = 0;    // tenths of a volt
    std::uint8_t state = 0;    // BoardState code 0 to 5
    bool jumper = false;
    bool valid = false;        // bx, by, bz mean nothing when false
    bool operator==(const Sample&) const = default;
};

// The record that opens a recording.
struct LogHeader {
    std::uint32_t t_ms = 0;
    Version firmware;
    std::uint16_t threshold_milli = 0;
    std::uint16_t hold_ms = 0;
    std::uint8_t protocol = 0;
    std::uint8_t byte12 = 0;
    std::uint8_t byte13 = 0;
    bool operator==(const LogHeader&) const = default;
};

// The magnetometer bias the board had stored when the recording started (0.244140625 mG counts);
// all zero means it had none.
struct LogCalibration {
    std::uint32_t t_ms = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::int16_t z = 0;
    bool operator==(const LogCalibration&) const = default;
};

// Three values the board writes with each recording; kept, never used.
struct LogVector {
    std::uint32_t t_ms = 0;
    std::int16_t x = 0;
    std::int16_t y = 0;
    std::int16_t z = 0;
    bool operator==(const LogVector&) const = default;
};

// One flight: its samples never go back in time, every sample but the last has the jumper
// fitted, and every state is 0 to 5.
struct Flight {
    std::vector<Sample> samples;
    std::optional<LogCalibration> calibration;  // the last one met while the flight was built
    std::uint64_t damaged = 0;                   // records refused while the flight was built
    std::optional<LogHeader> header;
    std::optional<LogVector> vector;             // the last one met while the flight was built
};

// Checks every record and cuts the log into flights, in record order. Never fails: erased
// records and records of unknown kinds are skipped, damaged ones counted.
std::vector<Flight> decode_flights(std::span<const RawRecord> records);

// The single-record decoders decode_flights uses.
Sample decode_sample(const RawRecord& record);
LogHeader decode_header(const RawRecord& record);
LogCalibration decode_calibration(const RawRecord& record);
LogVector decode_vector(const RawRecord& record);

}  // namespace skyvane

#pragma once
// The simulated board: a ZEP board's motion, magnetometer, firing bank, firmware state
// machine and flight log, advanced in 14 ms steps on a clock the caller supplies.
// Every function here expects the caller to hold the simulator slot's lock.
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/board_records.hpp"
#include "board/raw_record.hpp"
#include "core/clock.hpp"

namespace skyvane {

inline constexpr std::uint64_t sim_step_ms = 14;
inline constexpr std::size_t sim_log_capacity = 262144;  // records
// A pause at least this long is cut short: the board lives through only sim_longest_pause_ms.
inline constexpr std::uint64_t sim_long_pause_ms = 28014;
inline constexpr std::uint64_t sim_longest_pause_ms = 28000;

// One recorded flight's parameters.
struct SimFlight {
    double bearing_deg = 0;  // compass bearing the rocket leans toward
    double pad_s = 0;        // time on the pad with the jumper fitted before lift-off
    double speed_m_s = 0;    // speed at the end of the 2 s boost
    double tilt_deg = 0;     // angle from the vertical at the end of the boost
    double spin_rev_s = 0;   // roll rate at the end of the boost
};

enum class SimMode : std::uint8_t { idle, pad_demo, recorded_flight };

// When the board last fired, with the attitude and roll rate of that step.
struct SimFiring {
    std::uint64_t at_ms = 0;
    double tilt_deg = 0;
    double bearing_deg = 0;
    double roll_rev_s = 0;
};

// The last sample record written, as the thinning rule compares against it.
struct SimSample {
    std::uint32_t t_ms = 0;
    std::int16_t bx = 0;
    std::int16_t by = 0;
    std::int16_t bz = 0;
    std::uint16_t bank = 0;
    std::uint8_t battery = 0;
    std::uint8_t flags = 0;
};

class SimBoard {
public:
    // Identity
    Ident ident;

    // Time: the board clock, and the wall-clock instant it was last pinned to.
    std::uint64_t clock_ms = 0;
    std::optional<std::uint64_t> anchor_time;  // wall-clock ms of the slot's Clock
    std::uint64_t anchor_clock_ms = 0;

    // Motion
    SimMode mode = SimMode::idle;
    std::uint64_t mode_start_ms = 0;
    SimFlight flight_plan;
    double idle_tilt_deg = 0;
    double idle_bearing_deg = 0;
    bool idle_jumper = false;
    bool hand_turn = false;
    std::uint64_t hand_turn_start_ms = 0;
    std::optional<SimFiring> fired_at_ms;
    double spin_angle_deg = 0;

    // Magnetometer: counts of 1000/16384 mG.
    std::optional<std::array<std::int32_t, 3>> reading;
    StoredCalibration calibration;
    std::uint32_t noise_state = 0;

    // Power
    std::uint32_t battery_mv = 0;
    double bank_mv = 0;

    // Firmware
    BoardState state = BoardState::safe;
    FaultKind fault = FaultKind::none;
    std::uint64_t state_since_ms = 0;
    std::uint64_t condition_since_ms = 0;
    bool charging = false;
    bool output_on = false;
    bool match_intact = false;
    bool jumper = false;

    // Log
    std::vector<RawRecord> records;
    bool was_logging = false;
    BoardState last_state = BoardState::safe;
    bool force_sample = false;
    std::optional<SimSample> last_sample;

    // Protocol side
    std::deque<std::string> replies;
    bool in_bootloader = false;
};

// The two flights every new board has already flown.
inline constexpr SimFlight sim_builtin_flights[2] = {
    {20.0, 30.0, 250.0, 8.0, 2.5},
    {95.0, 30.0, 250.0, 8.0, 4.0},
};

// A new board: starting values, the two built-in flights recorded, then the pad
// demonstration from its second 0, pinned to the wall-clock instant `wall_now_ms`.
std::unique_ptr<SimBoard> make_sim_board(std::uint64_t wall_now_ms);

// One 14 ms step; true only in recorded_flight mode once the flight has ended.
bool sim_step(SimBoard& board);

// Brings the board clock up to the wall clock (at most 28 s of board time per call).
void sim_catch_up(SimBoard& board, const Clock& wall_clock);

// Flies one recorded flight to its end, leaving its records in the log, then goes idle.
void sim_record_flight(SimBoard& board, const SimFlight& flight);

// One axis of a magnetometer reading in counts: the field in mG plus noise, plus the
// sensor's own offset, minus `bias`. Advances the noise generator by four draws.
std::int32_t sim_noise(SimBoard& board, int axis, double field_mg, std::int32_t bias);

// The bank voltage as a whole number of mV (halves away from zero), within 0..4294967295.
std::uint32_t sim_bank_whole_mv(const SimBoard& board);

}  // namespace skyvane

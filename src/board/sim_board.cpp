/*
 * Simulates the board's firmware one step at a time, with all of its state kept in a SimBoard.
 * sim_step derives pose and battery from the current mode, turns the magnetic field into noisy
 * counts, runs the arm-and-fire state machine, logs samples and updates the bank. make_sim_board
 * records the built-in flights with sim_record_flight, then starts the pad demo anchored to wall
 * time. sim_catch_up later runs the steps that wall time owes.
 */
#include "board/sim_board.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace skyvane {
namespace {

// Exact products for the angle tests: x² can come near 2^62, and multiplied by 10^6 it would
// overflow 64 bits.
__extension__ using Wide = unsigned __int128;

// The Earth's field where the board flies: 510 mG with a dip of 65 degrees.
constexpr double earth_horizontal_mg = 215.53531348775672;  // toward north
constexpr double earth_vertical_mg = 462.2169713886915;     // downward
constexpr double hand_turn_field_mg = 510.0;
// The field of the board's own parts, in board axes (mG).
constexpr double residual_mg[3] = {14.0, 22.0, -17.0};
// The magnetometer's own offset, added to every reading (counts).
constexpr std::int32_t sensor_offset[3] = {2035, 9922, -118};

constexpr double pi = std::numbers::pi;
constexpr double radians_per_degree = pi / 180.0;

// Battery and bank limits of the firmware (mV).
constexpr std::uint32_t battery_low_mv = 3300;
constexpr std::uint32_t battery_high_mv = 18500;
constexpr std::uint32_t bank_high_mv = 13500;
constexpr std::uint32_t bank_fire_mv = 10000;
constexpr std::uint32_t pad_battery_mv = 7900;

constexpr std::uint64_t qualify_ms = 2000;
constexpr std::uint64_t armed_before_fire_ms = 3000;
constexpr std::uint64_t condition_hold_ms = 120;
constexpr std::uint64_t firing_ms = 250;

// Log record kinds in the flags byte.
constexpr std::uint8_t kind_header = 1 << 5;
constexpr std::uint8_t kind_vector = 2 << 5;
constexpr std::uint8_t kind_calibration = 3 << 5;

// What the motion gives for one step.
struct Motion {
    bool jumper = false;
    double tilt_deg = 0;
    double bearing_deg = 0;
    double roll_rev_s = 0;
    std::uint32_t battery_mv = 0;
    bool done = false;
};

// The unsigned difference is read as signed, so an earlier `to_ms` gives negative seconds rather
// than a huge number.
double seconds_between(std::uint64_t from_ms, std::uint64_t to_ms) {
    return static_cast<double>(static_cast<std::int64_t>(to_ms - from_ms)) / 1000.0;
}

// Nearest whole number, halves away from zero, saturated to the signed 32-bit range.
std::int32_t round_to_i32(double value) {
    // NaN gives 0 and out-of-range values are clamped, because converting them directly is
    // undefined.
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

// Sensor counts to log counts: divided by 4, halves away from zero, within -32767..32767.
std::int16_t quarter_count(std::int32_t counts) {
    const std::int64_t v = counts;
    // Example: -6 gives (6 + 2) / 4 = 2, so -2 from -1.5; 5 gives 7 / 4 = 1; 200000 is limited to
    // 32767. Working in 64 bits lets INT32_MIN be negated.
    const std::int64_t magnitude = ((v < 0 ? -v : v) + 2) / 4;
    const std::int64_t limited = std::min<std::int64_t>(magnitude, 32767);
    return static_cast<std::int16_t>(v < 0 ? -limited : limited);
}

std::uint16_t word_of(std::int16_t v) { return static_cast<std::uint16_t>(v); }

// Advances `state` in place; a state of zero would stay zero forever.
std::uint32_t xorshift(std::uint32_t& state) {
    std::uint32_t x = state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    state = x;
    return x;
}

// A 90 s cycle. The tilt sways 20 ± 15 degrees with the jumper out, then holds 5 degrees with the
// jumper in from 20 s. From 40 s it climbs 6 degrees per second to 110. After the jumper comes out
// at 75 s it falls 8 degrees per second to 20. The start of each cycle restores the match.
Motion pad_demo_motion(SimBoard& board, std::uint64_t now) {
    Motion m;
    const double c = std::fmod(seconds_between(board.mode_start_ms, now), 90.0);
    if (c < 0.02) board.match_intact = true;
    if (c < 20.0)
        m.tilt_deg = 20.0 + 15.0 * std::sin(2.0 * pi * c / 11.0);
    else if (c < 40.0)
        m.tilt_deg = 5.0;
    else if (c < 75.0)
        m.tilt_deg = std::min(5.0 + 6.0 * (c - 40.0), 110.0);
    else
        m.tilt_deg = std::max(110.0 - 8.0 * (c - 75.0), 20.0);
    m.jumper = c >= 20.0 && c < 75.0;
    m.bearing_deg = 30.0;
    m.roll_rev_s = 0.02;
    m.battery_mv = pad_battery_mv;
    return m;
}

// The battery sags 2 mV per second and the jumper goes in at 2 s. Lift-off is at pad_s + 2, and
// tilt and spin ramp up over 2 s. After that the tilt follows a speed_m_s velocity bent by
// gravity, while the spin decays with a 40 s time constant.
Motion recorded_flight_motion(const SimBoard& board, std::uint64_t now) {
    Motion m;
    const SimFlight& plan = board.flight_plan;
    const double g = seconds_between(board.mode_start_ms, now);
    m.battery_mv = static_cast<std::uint32_t>(std::max(static_cast<double>(pad_battery_mv) - 2.0 * g, 0.0));
    // h starts one second after firing; until then it is negative, so the pad and flight branches
    // still apply.
    const double h = board.fired_at_ms ? seconds_between(board.fired_at_ms->at_ms, now) - 1.0 : -1.0;
    if (board.fired_at_ms && h >= 0.0) {
        // After firing: a swinging descent, then still on the ground.
        if (h < 45.0) {
            m.tilt_deg = 28.0 + 14.0 * std::sin(2.0 * pi * h / 2.8);
            m.roll_rev_s = 0.25;
        } else {
            m.tilt_deg = 86.0;
            m.roll_rev_s = 0.0;
        }
        m.bearing_deg = plan.bearing_deg + 25.0 * std::min(h, 45.0);
        m.jumper = h < 65.0;
        // Done at 68 s, after the jumper came out at 65 s, so the closing jumper-out sample gets
        // logged.
        m.done = h >= 68.0;
    } else if (g < plan.pad_s + 2.0) {
        // On the pad.
        m.jumper = g >= 2.0;
        m.tilt_deg = 0.0;
        m.roll_rev_s = 0.0;
        m.bearing_deg = plan.bearing_deg;
    } else {
        const double since_lift_off = g - plan.pad_s - 2.0;
        if (since_lift_off < 2.0) {
            m.tilt_deg = plan.tilt_deg * since_lift_off / 2.0;
            m.roll_rev_s = plan.spin_rev_s * since_lift_off / 2.0;
        } else {
            const double coast = since_lift_off - 2.0;
            const double tilt = plan.tilt_deg * radians_per_degree;
            // Example: 100 m/s at 10 degrees, 5 s into the coast, gives atan2(17.4, 98.5 - 49.1) ≈
            // 19.4 degrees; after about 10 s of coast it passes 90.
            m.tilt_deg = std::atan2(plan.speed_m_s * std::sin(tilt), plan.speed_m_s * std::cos(tilt) - 9.81 * coast) /
                         radians_per_degree;
            m.roll_rev_s = plan.spin_rev_s * std::exp(-coast / 40.0);
        }
        m.bearing_deg = plan.bearing_deg;
        m.jumper = true;
        m.done = since_lift_off > 150.0;
    }
    return m;
}

// Records beyond sim_log_capacity are dropped without notice.
void append_record(SimBoard& board, const RawRecord& record) {
    if (board.records.size() < sim_log_capacity) board.records.push_back(record);
}

// Written when logging starts. First comes a header holding the low bytes as major | minor << 8
// and patch | protocol << 8 (0.3.0 with protocol 2 gives 0x0300 and 0x0200). Then a vector record
// follows, and from protocol 2 on the applied bias in log counts.
void write_opening_records(SimBoard& board, std::uint32_t t_ms, const std::array<std::int32_t, 3>& bias) {
    const Firmware& fw = board.ident.firmware;
    const auto low = [](std::uint32_t v) { return static_cast<std::uint16_t>(v & 0xFFu); };
    append_record(board, make_raw_record(t_ms, static_cast<std::uint16_t>(low(fw.version.major) | low(fw.version.minor) << 8),
                                         static_cast<std::uint16_t>(low(fw.version.patch) | low(fw.protocol) << 8), 220,
                                         120, 20, 30, kind_header));
    append_record(board, make_raw_record(t_ms, word_of(310), word_of(-95), word_of(12), 0, 0, 0, kind_vector));
    if (fw.protocol >= 2)
        append_record(board, make_raw_record(t_ms, word_of(quarter_count(bias[0])), word_of(quarter_count(bias[1])),
                                             word_of(quarter_count(bias[2])), 0, 0, 0, kind_calibration));
}

std::uint32_t abs_difference(std::int64_t a, std::int64_t b) { return static_cast<std::uint32_t>(a > b ? a - b : b - a); }

// A sample is skipped only when the flags are unchanged and, since the last written sample, under
// 1000 ms have passed, the bank has moved at most 199 mV, the battery 1 unit and each axis 11 log
// counts. A state change or force_sample always writes. Needs board.reading to be set.
void log_sample(SimBoard& board, std::uint64_t now, std::uint32_t bank) {
    if (board.state != board.last_state) board.force_sample = true;
    const auto& r = *board.reading;
    SimSample s;
    s.t_ms = static_cast<std::uint32_t>(now);
    s.bx = quarter_count(r[0]);
    s.by = quarter_count(r[1]);
    s.bz = quarter_count(r[2]);
    s.bank = static_cast<std::uint16_t>(std::min<std::uint32_t>(bank, 65535));
    // Battery in 100 mV units, rounded half up: 7900 mV gives 79, capped at 255.
    s.battery = static_cast<std::uint8_t>(std::min<std::uint64_t>((std::uint64_t{board.battery_mv} + 50) / 100, 255));
    const std::uint8_t match =
        board.match_intact && !board.output_on
            ? static_cast<std::uint8_t>(std::min<std::uint64_t>((std::uint64_t{bank} + 50) / 100, 255))
            : 0;
    // The state code sits in the low bits, 0x08 marks the jumper, and 0x10 is always set.
    s.flags = static_cast<std::uint8_t>(static_cast<std::uint8_t>(board.state) | (board.jumper ? 0x08 : 0) | 0x10);

    bool skip = false;
    if (board.last_sample && !board.force_sample) {
        const SimSample& last = *board.last_sample;
        // The unsigned time difference stays correct across the 32-bit wrap of t_ms.
        skip = s.flags == last.flags && static_cast<std::uint32_t>(s.t_ms - last.t_ms) <= 999 &&
               abs_difference(s.bank, last.bank) <= 199 && abs_difference(s.battery, last.battery) <= 1 &&
               abs_difference(s.bx, last.bx) <= 11 && abs_difference(s.by, last.by) <= 11 &&
               abs_difference(s.bz, last.bz) <= 11;
    }
    if (!skip) {
        append_record(board, make_raw_record(s.t_ms, word_of(s.bx), word_of(s.by), word_of(s.bz), s.bank, s.battery,
                                             match, s.flags));
        board.last_sample = s;
        board.force_sample = false;
    }
    board.last_state = board.state;
    // Kept so that the step on which the jumper comes out still logs one sample.
    board.was_logging = board.jumper;
}

}  // namespace

// Four uniform values in -0.5..0.5 are summed into bell-like noise that is added to the field
// before conversion to counts. The offset is added and the bias subtracted in unsigned arithmetic,
// which wraps instead of overflowing, so a bias equal to sensor_offset cancels the offset.
std::int32_t sim_noise(SimBoard& board, int axis, double field_mg, std::int32_t bias) {
    double sum = 0.0;
    for (int i = 0; i < 4; ++i) sum += static_cast<double>(xorshift(board.noise_state)) / 4294967295.0 - 0.5;
    const double noise = sum * 0.4 * 1.732;
    const std::int32_t counts = round_to_i32((field_mg + noise) / milligauss_per_count);
    const std::uint32_t wrapped = static_cast<std::uint32_t>(sensor_offset[axis]) + static_cast<std::uint32_t>(counts) -
                                  static_cast<std::uint32_t>(bias);
    return static_cast<std::int32_t>(wrapped);
}

// The negated test sends NaN and values up to zero to 0; huge values saturate.
std::uint32_t sim_bank_whole_mv(const SimBoard& board) {
    const double r = std::round(board.bank_mv);
    if (!(r > 0.0)) return 0;
    if (r >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(r);
}

// Order matters: the state machine sees this step's reading together with the previous step's
// bank, and the bank changes only after logging, so each sample shows the bank that was judged.
// Returns the motion's done flag, which only recorded flights set.
bool sim_step(SimBoard& board) {
    board.clock_ms += sim_step_ms;
    const std::uint64_t now = board.clock_ms;

    // 1. Motion.
    Motion m;
    if (board.hand_turn) {
        // Outside idle, a hand turn keeps the jumper out, so the state stays safe.
        m.jumper = board.mode == SimMode::idle ? board.idle_jumper : false;
        m.battery_mv = board.battery_mv;
    } else if (board.mode == SimMode::idle) {
        m.jumper = board.idle_jumper;
        m.tilt_deg = board.idle_tilt_deg;
        m.bearing_deg = board.idle_bearing_deg;
        m.battery_mv = board.battery_mv;
    } else if (board.mode == SimMode::pad_demo) {
        m = pad_demo_motion(board, now);
    } else {
        m = recorded_flight_motion(board, now);
    }

    // 2. Roll, jumper and battery.
    board.spin_angle_deg = std::fmod(m.roll_rev_s * 360.0 * 14.0 / 1000.0 + board.spin_angle_deg, 360.0);
    board.jumper = m.jumper;
    board.battery_mv = m.battery_mv;

    // 3. Field in board axes (x toward the nose), mG.
    double field[3];
    if (board.hand_turn) {
        const double t = seconds_between(board.hand_turn_start_ms, now);
        // theta goes from 0 to 180 degrees and back every 24 s while phi circles every 2.3 s,
        // swinging a fixed 510 mG vector around the board.
        const double theta = pi * (1.0 - std::cos(2.0 * pi * t / 24.0)) / 2.0;
        const double phi = 2.0 * pi * t / 2.3;
        field[0] = hand_turn_field_mg * std::cos(theta);
        field[1] = hand_turn_field_mg * std::sin(theta) * std::cos(phi);
        field[2] = hand_turn_field_mg * std::sin(theta) * std::sin(phi);
    } else {
        const double t = m.tilt_deg * radians_per_degree;
        const double b = m.bearing_deg * radians_per_degree;
        const double p = board.spin_angle_deg * radians_per_degree;
        const double sin_t = std::sin(t), cos_t = std::cos(t);
        const double sin_b = std::sin(b), cos_b = std::cos(b);
        const double sin_p = std::sin(p), cos_p = std::cos(p);
        const double bh = earth_horizontal_mg, bv = earth_vertical_mg;
        // At zero tilt and spin, x reads -462.2 + 14 = -448.2 mG: the vertical field along the
        // nose.
        field[0] = bh * sin_t * cos_b - bv * cos_t + residual_mg[0];
        field[1] = bh * (sin_p * cos_b * cos_t - cos_p * sin_b) + bv * sin_p * sin_t + residual_mg[1];
        field[2] = -bv * sin_t * cos_p - bh * (sin_p * sin_b + cos_p * cos_b * cos_t) + residual_mg[2];
    }

    // 4. Reading.
    const bool bias_applied = board.ident.firmware.protocol >= 2 && board.calibration.set;
    const std::array<std::int32_t, 3> bias = bias_applied ? board.calibration.bias : std::array<std::int32_t, 3>{};
    std::array<std::int32_t, 3> reading{};
    for (int axis = 0; axis < 3; ++axis)
        reading[static_cast<std::size_t>(axis)] = sim_noise(board, axis, field[axis], bias[static_cast<std::size_t>(axis)]);
    board.reading = reading;

    // 5. Firmware inputs.
    const std::int64_t x = reading[0], y = reading[1], z = reading[2];
    const std::uint64_t x2 = static_cast<std::uint64_t>(x * x);
    const std::uint64_t b2 = x2 + static_cast<std::uint64_t>(y * y) + static_cast<std::uint64_t>(z * z);
    const std::uint32_t bank = sim_bank_whole_mv(board);
    const bool healthy = board.battery_mv >= battery_low_mv && board.battery_mv <= battery_high_mv && bank <= bank_high_mv;
    // Firing needs b² ≥ 10001, x² ≤ 0.0484 b² (|x| at most 0.22 of the field) and at least 10000
    // mV in the bank. The pad check needs b² within its bounds and |x| at least half the field.
    const bool fire_condition = b2 >= 10001 && Wide{x2} * 1000000u <= Wide{b2} * 48400u && bank >= bank_fire_mv;
    const bool pad_check = b2 >= 6041764 && b2 <= 171793449 && Wide{x2} * 1000000u >= Wide{b2} * 250000u;

    // 6. State machine.
    const std::uint32_t protocol = board.ident.firmware.protocol;
    // Pulling the jumper returns any state to safe and clears the fault; it is the only way out of
    // fault and lockout.
    if (!board.jumper) {
        board.charging = false;
        board.output_on = false;
        board.state = BoardState::safe;
        board.fault = FaultKind::none;
        board.state_since_ms = now;
    } else {
        // Runs once per insertion, because the state leaves safe on this same step; below protocol
        // 2, no opening records are written when the board is unhealthy.
        if (board.state == BoardState::safe && !(protocol < 2 && !healthy)) {
            write_opening_records(board, static_cast<std::uint32_t>(now), bias);
            board.force_sample = true;
        }
        if (!healthy) {
            board.charging = false;
            board.output_on = false;
            // The kind is chosen only on entering fault, so the first cause is kept.
            if (board.state != BoardState::fault) {
                board.fault = board.battery_mv < battery_low_mv    ? FaultKind::battery_low
                              : board.battery_mv > battery_high_mv ? FaultKind::battery_high
                                                                   : FaultKind::bank_high;
            }
            board.state = BoardState::fault;
        } else {
            switch (board.state) {
                case BoardState::safe:
                    if (protocol >= 2 && !board.calibration.set) {
                        board.state = BoardState::fault;
                        board.fault = FaultKind::not_calibrated;
                    } else {
                        board.state = BoardState::qualify;
                        board.state_since_ms = now;
                    }
                    break;
                case BoardState::qualify:
                    board.charging = false;
                    board.output_on = false;
                    if (now - board.state_since_ms >= qualify_ms) {
                        if (protocol >= 2 && !pad_check) {
                            board.state = BoardState::fault;
                            board.fault = FaultKind::pad;
                        } else {
                            board.state = BoardState::armed;
                            board.state_since_ms = now;
                            board.condition_since_ms = now;
                        }
                    }
                    break;
                case BoardState::armed:
                    board.charging = true;
                    if (!fire_condition) board.condition_since_ms = now;
                    // Fires after 3000 ms armed, once the fire condition has held unbroken for 120
                    // ms; every failing step restarts that hold.
                    if (now - board.state_since_ms >= armed_before_fire_ms &&
                        now - board.condition_since_ms >= condition_hold_ms) {
                        board.state = BoardState::firing;
                        board.state_since_ms = now;
                        board.charging = false;
                        board.output_on = true;
                        board.fired_at_ms = SimFiring{now, m.tilt_deg, m.bearing_deg, m.roll_rev_s};
                    }
                    break;
                case BoardState::firing:
                    if (now - board.state_since_ms >= firing_ms) {
                        board.state = BoardState::lockout;
                        board.charging = false;
                        board.output_on = false;
                    }
                    break;
                case BoardState::lockout:
                case BoardState::fault:
                    board.charging = false;
                    board.output_on = false;
                    break;
            }
        }
    }

    // 7. Log samples: while the jumper is in, and once more as it comes out.
    if (board.jumper || board.was_logging) log_sample(board, now, bank);

    // 8. Bank.
    if (board.charging && board.jumper) board.bank_mv += (11950.0 - board.bank_mv) * 0.2;
    // A bank above 5000 mV burns the match, and the bank then drops to 5%.
    if (board.output_on && board.jumper) {
        if (board.bank_mv > 5000.0) board.match_intact = false;
        board.bank_mv *= 0.05;
    }
    // With this leak, charging settles near 11580 mV rather than 11950: from 0, one step gives
    // 2390, less about 15.
    board.bank_mv -= board.bank_mv * 14.0 / 2209.0;

    return m.done;
}

// Only whole steps run, and the target is recomputed from the anchor, so any remainder waits for
// the next call. A gap of sim_long_pause_ms or more moves the anchor to now and runs only
// sim_longest_pause_ms worth of steps. Without an anchor no steps run, and a clock that went
// backwards counts as zero.
void sim_catch_up(SimBoard& board, const Clock& wall_clock) {
    if (!board.anchor_time) return;
    const std::uint64_t wall_now = wall_clock.now_ms();
    const std::uint64_t elapsed = wall_now > *board.anchor_time ? wall_now - *board.anchor_time : 0;
    const std::uint64_t target = board.anchor_clock_ms + elapsed;
    const std::uint64_t gap = target > board.clock_ms ? target - board.clock_ms : 0;
    std::uint64_t steps = 0;
    if (gap < sim_long_pause_ms) {
        steps = gap / sim_step_ms;
    } else {
        board.anchor_time = wall_now;
        board.anchor_clock_ms = board.clock_ms + sim_longest_pause_ms;
        steps = sim_longest_pause_ms / sim_step_ms;
    }
    for (std::uint64_t i = 0; i < steps; ++i) sim_step(board);
}

// Plays the plan until its motion reports done, then idles with the jumper out for 8 steps, so the
// next flight starts from the safe state.
void sim_record_flight(SimBoard& board, const SimFlight& flight) {
    board.mode = SimMode::recorded_flight;
    board.flight_plan = flight;
    board.mode_start_ms = board.clock_ms;
    board.fired_at_ms.reset();
    board.match_intact = true;
    while (!sim_step(board)) {
    }
    board.mode = SimMode::idle;
    board.mode_start_ms = board.clock_ms;
    board.fired_at_ms.reset();
    board.match_intact = true;
    board.idle_jumper = false;
    board.idle_tilt_deg = 0.0;
    board.idle_bearing_deg = 0.0;
    for (int i = 0; i < 8; ++i) sim_step(board);
}

// The board is calibrated to sensor_offset, so its readings come out centred. Every built-in
// flight is recorded in order before the pad demo starts from the clock reached, anchored at
// wall_now_ms.
std::unique_ptr<SimBoard> make_sim_board(std::uint64_t wall_now_ms) {
    auto board = std::make_unique<SimBoard>();
    board->ident = Ident{Firmware{"B", Version{0, 3, 0}, 2}, "51A0B0A2D00C0FFE"};
    board->calibration = StoredCalibration{true, {sensor_offset[0], sensor_offset[1], sensor_offset[2]}};
    // A fixed seed gives the same noise, and so the same recorded log, on every run.
    board->noise_state = 625341585u;
    board->battery_mv = pad_battery_mv;
    board->bank_mv = 0.0;
    board->match_intact = true;
    board->force_sample = true;
    board->records.reserve(16384);
    for (const SimFlight& flight : sim_builtin_flights) sim_record_flight(*board, flight);
    board->mode = SimMode::pad_demo;
    board->mode_start_ms = board->clock_ms;
    board->fired_at_ms.reset();
    board->match_intact = true;
    board->anchor_time = wall_now_ms;
    board->anchor_clock_ms = board->clock_ms;
    return board;
}

}  // namespace skyvane

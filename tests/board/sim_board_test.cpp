// The simulated board's model: starting state, recorded flights, pad demonstration, firmware
// state machine, log thinning and limits, noise and the catch-up with the wall clock.
#include "board/sim_board.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace skyvane {
namespace {

// Checks whether the field lies close to square with the x axis: |x| over the field's length must
// be at most 0.22. For example, (100, 400, 300) has length about 509.9 and ratio about 0.196, so
// it is in the band. An all-zero reading gives 0/0, a NaN, which compares false and so counts as
// out of band.
bool in_band(const std::array<std::int32_t, 3>& r) {
    const double x = r[0], y = r[1], z = r[2];
    return std::abs(x) / std::sqrt(x * x + y * y + z * z) <= 0.22;
}

// Gives the same |x|-to-length ratio without a threshold, so a test can set its own limit. A zero
// reading yields NaN.
double axial(const std::array<std::int32_t, 3>& r) {
    const double x = r[0], y = r[1], z = r[2];
    return std::abs(x) / std::sqrt(x * x + y * y + z * z);
}

// A board with no recorded flights, standing still in `idle` with the jumper as given.
std::unique_ptr<SimBoard> still_board(bool jumper, double tilt_deg = 0.0, double bearing_deg = 0.0) {
    // Clears the recorded flights and the sample history so that a test sees only the records its
    // own steps write. The battery is set to 7900 mV, a level the power-fault cases show to be
    // healthy.
    auto board = make_sim_board(0);
    board->records.clear();
    board->last_sample.reset();
    board->force_sample = true;
    board->mode = SimMode::idle;
    board->battery_mv = 7900;
    board->idle_jumper = jumper;
    board->idle_tilt_deg = tilt_deg;
    board->idle_bearing_deg = bearing_deg;
    return board;
}

// Steps until the state leaves `from` (at most `limit_ms`); the clock at the change.
std::uint64_t step_until_state_leaves(SimBoard& board, BoardState from, std::uint64_t limit_ms = 200000) {
    // The limit keeps the loop from spinning forever if the state never changes. In that case the
    // returned clock is simply the limit, so a stuck state shows up as a wrong time in the
    // caller's EXPECT.
    const std::uint64_t until = board.clock_ms + limit_ms;
    while (board.state == from && board.clock_ms < until) sim_step(board);
    return board.clock_ms;
}

TEST(SimModel, NewBoardHoldsTwoOpenedFlightsAndIsSafe) {
    // The argument becomes the wall-clock anchor that pairs with the board's starting clock, as
    // the anchor checks below confirm.
    const auto board = make_sim_board(5000);
    EXPECT_EQ(board->ident.firmware, (Firmware{"B", {0, 3, 0}, 2}));
    EXPECT_EQ(board->ident.serial, "51A0B0A2D00C0FFE");
    EXPECT_EQ(board->state, BoardState::safe);
    EXPECT_FALSE(board->jumper);
    EXPECT_EQ(board->mode, SimMode::pad_demo);
    // The pad demonstration starts at the board's current clock, which is what the timing test
    // below measures from.
    EXPECT_EQ(board->mode_start_ms, board->clock_ms);
    EXPECT_EQ(board->anchor_time, 5000u);
    EXPECT_EQ(board->anchor_clock_ms, board->clock_ms);
    EXPECT_TRUE(board->calibration.set);
    EXPECT_EQ(board->calibration.bias, (std::array<std::int32_t, 3>{2035, 9922, -118}));

    // Each flight: header, vector, calibration, then samples; the flight's last sample has the jumper out.
    std::vector<std::size_t> headers;
    // Every record, whatever its kind, must carry a matching CRC. Headers, kind 1, mark where each
    // flight begins.
    for (std::size_t i = 0; i < board->records.size(); ++i) {
        const RawRecord& r = board->records[i];
        ASSERT_TRUE(crc_matches(r)) << i;
        if (r.kind() == 1) headers.push_back(i);
    }
    ASSERT_EQ(headers.size(), 2u);
    // The log opens with a header; nothing comes before the first flight.
    EXPECT_EQ(headers[0], 0u);
    for (const std::size_t h : headers) {
        const RawRecord& header = board->records[h];
        EXPECT_EQ(header.byte12(), 20);
        EXPECT_EQ(header.byte13(), 30);
        EXPECT_EQ(header.word(0), 0x0300);  // major 0, minor 3
        EXPECT_EQ(header.word(1), 0x0200);  // patch 0, protocol 2
        EXPECT_EQ(header.word(2), 220);
        EXPECT_EQ(header.word(3), 120);
        const RawRecord& vector = board->records[h + 1];
        EXPECT_EQ(vector.kind(), 2);
        EXPECT_EQ(vector.signed_word(0), 310);
        EXPECT_EQ(vector.signed_word(1), -95);
        EXPECT_EQ(vector.signed_word(2), 12);
        const RawRecord& cal = board->records[h + 2];
        EXPECT_EQ(cal.kind(), 3);
        EXPECT_EQ(cal.signed_word(0), 509);   // 2035 / 4 = 508.75
        EXPECT_EQ(cal.signed_word(1), 2481);  // 9922 / 4 = 2480.5, half away from zero
        EXPECT_EQ(cal.signed_word(2), -30);   // -118 / 4 = -29.5
        // Header, vector and calibration are stamped with the same time: they are written together
        // when a flight opens.
        EXPECT_EQ(header.t_ms(), vector.t_ms());
        EXPECT_EQ(header.t_ms(), cal.t_ms());
        const RawRecord& first_sample = board->records[h + 3];
        EXPECT_EQ(first_sample.kind(), 0);
        EXPECT_EQ(first_sample.flags() & 7, 1) << "the first sample is Qualifying";
    }
    // The low three flag bits hold the state and bit 3 holds the jumper, so 0 in the low nibble
    // means Safe with the jumper out.
    EXPECT_EQ(board->records[headers[1] - 1].flags() & 0x0F, 0) << "the first flight ends with its jumper-out sample";
    EXPECT_EQ(board->records.back().flags() & 0x0F, 0);

    // Each flight went Qualifying, Armed, Firing, Locked out, then Safe with the jumper out.
    std::vector<int> states;
    // Runs of equal states are folded into one entry, so the list shows the order of states
    // whatever the number of samples logged in each.
    for (const RawRecord& r : board->records) {
        if (r.kind() != 0) continue;
        const int state = r.flags() & 7;
        if (states.empty() || states.back() != state) states.push_back(state);
    }
    EXPECT_EQ(states, (std::vector<int>{1, 2, 3, 4, 0, 1, 2, 3, 4, 0}));
}

TEST(SimModel, PadDemonstrationQualifiesArmsFiresAndLocksOut) {
    auto board = make_sim_board(0);
    const std::uint64_t start = board->clock_ms;
    // Turns an absolute board clock into time since the demonstration began.
    const auto at = [&](std::uint64_t clock) { return clock - start; };

    while (!board->jumper) sim_step(*board);
    // The board steps 14 ms at a time, so 20000 ms falls between steps. 20000/14 is about 1428.6,
    // so the 1429th step at 20006 ms is the first one at or past 20 s.
    EXPECT_EQ(at(board->clock_ms), 20006u) << "first step at or after 20 s";
    EXPECT_EQ(board->state, BoardState::qualify);
    const std::uint64_t qualified = board->clock_ms;

    // Qualifying lasts 2002 ms, that is 143 steps of 14 ms, the first step count at or past 2 s.
    EXPECT_EQ(step_until_state_leaves(*board, BoardState::qualify), qualified + 2002);
    EXPECT_EQ(board->state, BoardState::armed);
    const std::uint64_t armed = board->clock_ms;

    // Watch the band while armed: the firing step must follow at least 120 ms inside it.
    std::vector<bool> band_history;
    // A reading is recorded after every step, the firing step included, so the history ends with
    // the readings that led to the firing.
    while (board->state == BoardState::armed) {
        sim_step(*board);
        band_history.push_back(in_band(*board->reading));
    }
    ASSERT_EQ(board->state, BoardState::firing);
    const std::uint64_t fired = board->clock_ms;
    EXPECT_GE(fired - armed, 3000u);
    EXPECT_GE(at(fired), 40000u) << "fires only once the tilt rises";
    EXPECT_LT(at(fired), 75000u);
    // The last nine readings must all be in band. Nine readings span 112 ms of steps, so the board
    // cannot fire on a single stray reading.
    ASSERT_GE(band_history.size(), 9u);
    for (std::size_t i = band_history.size() - 9; i < band_history.size(); ++i) EXPECT_TRUE(band_history[i]);
    EXPECT_GT(board->bank_mv, 0.0);
    ASSERT_TRUE(board->fired_at_ms);
    EXPECT_EQ(board->fired_at_ms->at_ms, fired);
    EXPECT_FALSE(board->match_intact) << "a charged bank burns the match";

    // Firing lasts 252 ms, or 18 steps, before lockout.
    EXPECT_EQ(step_until_state_leaves(*board, BoardState::firing), fired + 252);
    EXPECT_EQ(board->state, BoardState::lockout);
    EXPECT_FALSE(board->output_on);
    EXPECT_FALSE(board->charging);

    const std::uint64_t locked = step_until_state_leaves(*board, BoardState::lockout);
    EXPECT_EQ(board->state, BoardState::safe);
    EXPECT_FALSE(board->jumper);
    // 75012 ms is 5358 steps, the first step at or past 75 s. 75000/14 is about 5357.1.
    EXPECT_EQ(at(locked), 75012u);

    // The scenario repeats every 90 s with a new match.
    while (at(board->clock_ms) < 90000) sim_step(*board);
    sim_step(*board);
    EXPECT_TRUE(board->match_intact);
}

TEST(SimModel, FaultsOnThePad) {
    struct Case {
        const char* name;
        bool calibrated;
        std::uint32_t protocol;
        double tilt_deg, bearing_deg;
        BoardState first, after_two_seconds;
        FaultKind fault;
    };
    // Under protocol 2 the board needs a calibration and an upright axis. Under protocol 1 it
    // checks neither, so the same setups qualify and then arm.
    const Case cases[] = {
        {"uncalibrated, protocol 2", false, 2, 0, 0, BoardState::fault, BoardState::fault, FaultKind::not_calibrated},
        {"uncalibrated, protocol 1", false, 1, 0, 0, BoardState::qualify, BoardState::armed, FaultKind::none},
        {"axis across the field", true, 2, 90, 90, BoardState::qualify, BoardState::fault, FaultKind::pad},
        {"axis across the field, protocol 1", true, 1, 90, 90, BoardState::qualify, BoardState::armed, FaultKind::none},
        {"upright", true, 2, 0, 0, BoardState::qualify, BoardState::armed, FaultKind::none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto board = still_board(false, c.tilt_deg, c.bearing_deg);
        board->calibration.set = c.calibrated;
        board->ident.firmware.protocol = c.protocol;
        // The first step runs with the jumper out. The jumper goes in only for the next step, so
        // that step sees the insertion and leaves Safe.
        sim_step(*board);
        board->idle_jumper = true;
        sim_step(*board);
        EXPECT_EQ(board->state, c.first);
        // 143 steps cover the 2002 ms that Qualifying lasts.
        for (int i = 0; i < 2002 / 14; ++i) sim_step(*board);
        EXPECT_EQ(board->state, c.after_two_seconds);
        EXPECT_EQ(board->fault, c.fault);
        // Only a jumper taken out clears it.
        board->idle_jumper = false;
        sim_step(*board);
        EXPECT_EQ(board->state, BoardState::safe);
        EXPECT_EQ(board->fault, FaultKind::none);
    }
}

TEST(SimModel, UnhealthyPowerFaults) {
    struct Case {
        std::uint32_t battery_mv;
        double bank_mv;
        FaultKind fault;
    };
    // One case for each unhealthy supply. Only the bank is bad in the last case, so 7900 mV alone
    // is not a fault.
    const Case cases[] = {{3299, 0, FaultKind::battery_low},
                          {18501, 0, FaultKind::battery_high},
                          {7900, 20000, FaultKind::bank_high}};
    for (const Case& c : cases) {
        // SCOPED_TRACE labels each failure with the fault's number, since the cases have no names.
        SCOPED_TRACE(static_cast<int>(c.fault));
        auto board = still_board(true);
        board->battery_mv = c.battery_mv;
        board->bank_mv = c.bank_mv;
        sim_step(*board);
        EXPECT_EQ(board->state, BoardState::fault);
        EXPECT_EQ(board->fault, c.fault);
        // Protocol 2 opens a recording even on a fault.
        ASSERT_GE(board->records.size(), 3u);
        EXPECT_EQ(board->records[0].kind(), 1);
    }
    // Protocol 1 with a low battery goes to Fault without opening a recording.
    auto board = still_board(true);
    board->ident.firmware.protocol = 1;
    board->battery_mv = 3000;
    sim_step(*board);
    EXPECT_EQ(board->fault, FaultKind::battery_low);
    // Only samples, kind 0, may appear in the log; a header or vector here would mean a recording
    // was opened.
    for (const RawRecord& r : board->records) EXPECT_EQ(r.kind(), 0);
}

TEST(SimModel, ProtocolOneOpensWithoutCalibrationRecord) {
    auto board = still_board(true);
    board->ident.firmware.protocol = 1;
    sim_step(*board);
    ASSERT_GE(board->records.size(), 3u);
    EXPECT_EQ(board->records[0].kind(), 1);
    // The protocol sits in the high byte of header word 1, as 0x0200 stands for protocol 2 in a
    // new board's headers.
    EXPECT_EQ(board->records[0].word(1) >> 8, 1) << "header carries protocol 1";
    EXPECT_EQ(board->records[1].kind(), 2);
    // The sample follows the vector directly: protocol 1 writes no calibration record, kind 3.
    EXPECT_EQ(board->records[2].kind(), 0);
}

TEST(SimModel, StillBoardIsThinnedToAboutOneSamplePerSecond) {
    auto board = still_board(true);
    // Let the bank charge and settle while armed.
    for (int i = 0; i < 30000 / 14; ++i) sim_step(*board);
    ASSERT_EQ(board->state, BoardState::armed);
    const std::size_t before = board->records.size();
    for (int i = 0; i < 20000 / 14; ++i) sim_step(*board);
    std::vector<std::uint32_t> times;
    for (std::size_t i = before; i < board->records.size(); ++i) times.push_back(board->records[i].t_ms());
    ASSERT_GE(times.size(), 18u);
    // Samples are 1008 ms apart, that is 72 steps, the first step count at or past one second.
    // Over 20 s that is about 19 samples, hence the floor of 18.
    for (std::size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], 1008u) << i;

    // A state change logs at once: the jumper out gives a sample in that very step.
    board->idle_jumper = false;
    const std::size_t count = board->records.size();
    sim_step(*board);
    ASSERT_EQ(board->records.size(), count + 1);
    EXPECT_EQ(board->records.back().t_ms(), board->clock_ms);
    // 0x10 is state 0 (Safe), jumper bit clear and bit 4 set for a valid reading.
    EXPECT_EQ(board->records.back().flags(), 0x10) << "Safe, jumper out, reading valid";
    // Then nothing more while the jumper stays out.
    for (int i = 0; i < 200; ++i) sim_step(*board);
    EXPECT_EQ(board->records.size(), count + 1);
}

TEST(SimModel, LogStopsAtItsCapacityAndTheModelRunsOn) {
    auto board = still_board(false);
    // Only two slots are left. The step that opens a recording wants four records, so only the
    // header and vector fit and the rest are dropped.
    board->records.assign(sim_log_capacity - 2, make_raw_record(0, 0, 0, 0, 0, 0, 0, 0));
    board->idle_jumper = true;
    sim_step(*board);  // would write header, vector, calibration and a sample
    EXPECT_EQ(board->records.size(), sim_log_capacity);
    EXPECT_EQ(board->records[sim_log_capacity - 2].kind(), 1);
    EXPECT_EQ(board->records[sim_log_capacity - 1].kind(), 2);
    // About 5 s of steps carry the board through Qualifying into Armed while nothing more is
    // logged.
    for (int i = 0; i < 5000 / 14; ++i) sim_step(*board);
    EXPECT_EQ(board->records.size(), sim_log_capacity);
    EXPECT_EQ(board->state, BoardState::armed);
}

TEST(SimModel, CatchUpFollowsTheClockButLivesThroughAtMost28Seconds) {
    ManualClock clock;
    auto board = make_sim_board(clock.now_ms());
    const std::uint64_t start = board->clock_ms;

    sim_catch_up(*board, clock);
    EXPECT_EQ(board->clock_ms, start);
    clock.advance_ms(13);
    sim_catch_up(*board, clock);
    EXPECT_EQ(board->clock_ms, start) << "less than one step";
    clock.advance_ms(1000 - 13);
    sim_catch_up(*board, clock);
    // 1000 ms holds 71 whole steps, 994 ms; the 6 ms left over is kept.
    EXPECT_EQ(board->clock_ms, start + 994);
    clock.advance_ms(10);
    sim_catch_up(*board, clock);
    // 6 + 10 = 16 ms holds one more step, reaching 1008 ms with 2 ms over.
    EXPECT_EQ(board->clock_ms, start + 1008) << "the remainder carries over";

    // An hour away: only 28 s of board time.
    clock.advance_ms(3600000);
    sim_catch_up(*board, clock);
    // The hour is cut to 2000 steps, 28000 ms, and the anchor moves to the present.
    EXPECT_EQ(board->clock_ms, start + 1008 + 28000);
    // ...and the clock goes on from there.
    clock.advance_ms(140);
    sim_catch_up(*board, clock);
    // With the anchor moved, 140 ms later gives exactly 10 steps.
    EXPECT_EQ(board->clock_ms, start + 1008 + 28000 + 140);

    // Just below the long pause it runs every step; from 28014 ms it is a long pause.
    auto second = make_sim_board(clock.now_ms());
    const std::uint64_t second_start = second->clock_ms;
    clock.advance_ms(28013);
    sim_catch_up(*second, clock);
    // 28013 ms holds 2000 whole steps, 28000 ms. That is not a long pause, so the anchor stays and
    // the 13 ms remainder is still owed.
    EXPECT_EQ(second->clock_ms, second_start + 28000);
    EXPECT_EQ(second->anchor_time, clock.now_ms() - 28013) << "not re-pinned";
    // Owed time is now 13 + 28027 = 28040 ms, at least 28014 (2001 steps), so this counts as a
    // long pause. The board runs 28000 ms and re-pins its anchor to now.
    clock.advance_ms(28014 + 13);
    sim_catch_up(*second, clock);
    EXPECT_EQ(second->clock_ms, second_start + 56000);
    EXPECT_EQ(second->anchor_time, clock.now_ms());
    EXPECT_EQ(second->anchor_clock_ms, second->clock_ms);
}

TEST(SimModel, CatchUpDoesNothingWithoutAnchor) {
    ManualClock clock;
    auto board = make_sim_board(0);
    // With no anchor there is nothing to measure elapsed time against, so catching up does
    // nothing.
    board->anchor_time.reset();
    const std::uint64_t start = board->clock_ms;
    clock.advance_ms(5000);
    sim_catch_up(*board, clock);
    EXPECT_EQ(board->clock_ms, start);
}

// A 32-bit xorshift step with shifts 13, 17 and 5. It lets the test predict sim_noise's generator
// state without reading its code. A zero state stays zero.
std::uint32_t xorshift_step(std::uint32_t x) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

TEST(SimModel, NoiseDrawsFourNumbersAndSaturates) {
    SimBoard board;
    board.noise_state = 625341585u;
    std::uint32_t expected_state = 625341585u;
    for (int i = 0; i < 4; ++i) expected_state = xorshift_step(expected_state);
    // With zero field and zero bias, the result is the axis-1 calibration bias, 9922, plus noise.
    // The generator must have advanced exactly four times.
    const std::int32_t plain = sim_noise(board, 1, 0.0, 0);
    EXPECT_EQ(board.noise_state, expected_state);
    EXPECT_NEAR(plain, 9922, 30);

    // Saturation of the counts, then the offset with 32-bit wrap-around; not a number gives 0 counts.
    EXPECT_EQ(sim_noise(board, 0, 1e12, 0), static_cast<std::int32_t>(2147483647u + 2035u));
    EXPECT_EQ(sim_noise(board, 2, -1e12, 0), static_cast<std::int32_t>(2147483648u - 118u));
    // A NaN field gives 0 counts, so the result is the axis-0 bias 2035 minus the given 35.
    EXPECT_EQ(sim_noise(board, 0, std::nan(""), 35), 2000);
    // The bias is taken off with wrap-around too.
    const std::uint32_t saved = board.noise_state;
    const std::int32_t unbiased = sim_noise(board, 1, 0.0, 0);
    board.noise_state = saved;
    // Taking off INT32_MIN wraps, which is the same as adding 2^31 modulo 2^32.
    EXPECT_EQ(sim_noise(board, 1, 0.0, -2147483647 - 1),
              static_cast<std::int32_t>(static_cast<std::uint32_t>(unbiased) + 2147483648u));
}

TEST(SimModel, NoiseHasMeanZeroAndAboutPointFourMilligauss) {
    SimBoard board;
    board.noise_state = 625341585u;
    constexpr int draws = 20000;
    double sum = 0, sum_sq = 0;
    for (int i = 0; i < draws; ++i) {
        // Passing 2035 as the bias cancels the axis-0 calibration. Scaling the counts by
        // 0.06103515625 and subtracting the 100 fed in leaves only the noise.
        const double mg = (sim_noise(board, 0, 100.0, 2035) * 0.06103515625) - 100.0;
        sum += mg;
        sum_sq += mg * mg;
    }
    const double mean = sum / draws;
    const double sd = std::sqrt(sum_sq / draws - mean * mean);
    EXPECT_NEAR(mean, 0.0, 0.02);
    EXPECT_NEAR(sd, 0.4, 0.03);
}

TEST(SimModel, HandTurnSweepsA510MilligaussSphere) {
    auto board = still_board(false);
    board->hand_turn = true;
    board->hand_turn_start_ms = board->clock_ms;
    double min_x = 1e9, max_x = -1e9;
    // 1714 steps, about 24 s of turning. At every step the reading must keep its length near 510
    // after the same count-to-milligauss scaling.
    for (int i = 0; i < 24000 / 14; ++i) {
        sim_step(*board);
        const auto& r = *board->reading;
        const double x = r[0] * 0.06103515625, y = r[1] * 0.06103515625, z = r[2] * 0.06103515625;
        ASSERT_NEAR(std::sqrt(x * x + y * y + z * z), 510.0, 3.0);
        min_x = std::min(min_x, x);
        max_x = std::max(max_x, x);
    }
    // Readings past ±505 on x show that the turn swept the field through both ends of that axis.
    EXPECT_GT(max_x, 505.0);
    EXPECT_LT(min_x, -505.0);
    EXPECT_FALSE(board->jumper);
}

TEST(SimModel, RecordedFlightFiresDuringTheCoastNearlySquareToTheField) {
    auto board = still_board(false);
    const std::uint64_t start = board->clock_ms;
    sim_record_flight(*board, sim_builtin_flights[0]);
    // Recording a flight writes its records straight into the log and leaves the board idle. It
    // does not set the live fired time.
    EXPECT_EQ(board->mode, SimMode::idle);
    EXPECT_FALSE(board->fired_at_ms);
    std::uint32_t fired_t = 0, jumper_out_t = 0;
    for (const RawRecord& r : board->records) {
        if (r.kind() != 0) continue;
        // The first sample in state 3, Firing, marks when the recorded flight fired. Signed words
        // 0 to 2 of a sample hold the three field axes.
        if ((r.flags() & 7) == 3 && fired_t == 0) {
            fired_t = r.t_ms();
            const std::array<std::int32_t, 3> quarter{r.signed_word(0), r.signed_word(1), r.signed_word(2)};
            EXPECT_LE(axial(quarter), 0.23);
        }
        // The jumper bit is clear here, and the last such sample is the one kept, when the jumper
        // came out at the flight's end.
        if ((r.flags() & 0x08) == 0) jumper_out_t = r.t_ms();
    }
    ASSERT_GT(fired_t, 0u);
    EXPECT_GT(fired_t - start, 34000u) << "after the boost";
    // The jumper comes out 66 s after firing (1 s to the descent, then 65 s), within a step.
    EXPECT_NEAR(static_cast<double>(jumper_out_t - fired_t), 66000.0, 14.0);
    // The clock ran eight 14 ms steps after the flight ended and idle mode began.
    EXPECT_EQ(board->clock_ms - board->mode_start_ms, 8u * 14u) << "eight idle steps after the flight";
}

}  // namespace
}  // namespace skyvane

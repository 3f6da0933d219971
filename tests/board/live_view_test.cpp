/*
 * Tests build_live_view, which turns one BoardStatus into the display model: label, light and
 * meaning for the state, fault text, voltages, match status, the field in milligauss with its
 * direction figures, log fill and an ordered list of warnings. live_view_json serialises that
 * model. Each test starts from quiet_status and changes only what it is about, so any warning or
 * value that appears comes from that change. The file also tests add_calibration_reading, which
 * appends bias-corrected readings to a CalibrationRun when they are far enough from the last one
 * kept.
 */
#include "board/live_view.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include <nlohmann/json.hpp>

namespace skyvane {
namespace {

using Counts = std::array<std::int32_t, 3>;

// A healthy board on the bench: jumper out, calibrated, a plausible field, nothing to warn about.
BoardStatus quiet_status() {
    BoardStatus s;
    s.state = BoardState::safe;
    // 7900 mV lies between 3300 and 18500 mV, so no battery warning.
    s.battery_mv = 7900;
    s.bank_mv = 0;
    s.match_mv = 0;
    s.jumper = false;
    // Length about 7898 counts, which is about 482 mG at 1000/16384 mG per count, inside the 150
    // to 800 mG band that raises no field warning.
    s.field = Counts{1200, -300, 7800};
    s.fault = FaultKind::none;
    s.uptime_ms = 5000;
    s.log_used = 10;
    // 1% full, far below the 90% at which the log warning starts.
    s.log_capacity = 1000;
    s.log_ok = true;
    s.calibrated = true;
    return s;
}

const std::string no_magnetometer =
    "The magnetometer is not answering. The board will fault when the jumper is fitted.";
const std::string too_weak =
    "The field reading is too weak to use. Something near the sensor is cancelling the Earth's field.";
const std::string old_firmware =
    "This board's firmware is from before the magnetic calibration: it fires on the reading as the sensor gives "
    "it, the board's own magnetism included, and so in the wrong places. Install firmware 0.3.0 or later on the "
    "Firmware page, then calibrate the board.";
const std::string not_calibrated =
    "This board has no magnetic calibration, so it will not arm. Calibrate it below, with the jumper out.";
const std::string no_battery =
    "No battery is connected: the board is running from USB. It cannot charge the bank or arm without one.";
const std::string not_a_log =
    "The board's flash holds something that is not a flight log, so nothing is being recorded. Erase the log on "
    "the Flights page.";

// Takes the magnitude already rounded to whole milligauss, as the cases show: 149.96 mG reads
// "150".
std::string field_warning(const char* reads) {
    return std::string("The field reads ") + reads +
           " mG, and the Earth's is 220 to 670 mG. Something magnetic is near the board, or its calibration no "
           "longer fits. The board will fault if the jumper is fitted here.";
}
// Low readings show two decimals (3299 mV reads "3.30"), while high ones show one (18501 mV reads
// "18.5").
std::string low_battery(const char* volts) {
    return std::string("The battery is at ") + volts + " V. The board faults below 3.3 V when the jumper is fitted.";
}
std::string high_battery(const char* volts) {
    return std::string("The battery is at ") + volts + " V. The board faults above 18.5 V when the jumper is fitted.";
}
// The percentage is rounded to a whole number: 985 of 1000 reads "98", 995 reads "100".
std::string log_full(const char* percent) {
    return std::string("The flight log is ") + percent + "% full. Download it, then erase it, before the next flight.";
}

TEST(LiveView, QuietStatusHasNoWarnings) {
    // The baseline must raise nothing, or every case in the rule table would carry an extra
    // warning.
    const LiveView view = build_live_view(quiet_status());
    EXPECT_TRUE(view.warnings.empty());
    EXPECT_FALSE(view.calibrating);
}

// Each case edits a quiet status and lists every warning expected, in order. The list must match
// exactly, so a case with an empty list asserts no warning at all.
TEST(LiveView, WarningRulesAndTheirBounds) {
    struct Case {
        const char* name;
        std::function<void(BoardStatus&)> change;
        std::vector<std::string> warnings;
    };
    const Case cases[] = {
        // Rule 1: fault.
        {"fault state",
         [](BoardStatus& s) {
             // A fault warning appears only in the fault state, built from the fault code's text.
             // With no code that text is empty, which leaves two spaces in the sentence.
             s.state = BoardState::fault;
             s.fault = FaultKind::battery_low;
         },
         {"Fault. The battery was below 3.3 V. Take the jumper out to clear it."}},
        {"fault state without a code",
         [](BoardStatus& s) { s.state = BoardState::fault; },
         {"Fault.  Take the jumper out to clear it."}},
        {"fault code outside the fault state", [](BoardStatus& s) { s.fault = FaultKind::pad; }, {}},
        // Rule 2: calibration.
        {"no cal key", [](BoardStatus& s) { s.calibrated.reset(); }, {old_firmware}},
        {"no cal key and a strong field",
         [](BoardStatus& s) {
             // Without a calibration key the field is not judged against the band: a 1000 mG
             // reading adds nothing to the old-firmware warning.
             s.calibrated.reset();
             s.field = Counts{16384, 0, 0};
         },
         {old_firmware}},
        {"not calibrated", [](BoardStatus& s) { s.calibrated = false; }, {not_calibrated}},
        {"not calibrated, fault code 6 says it",
         [](BoardStatus& s) {
             // With fault code not_calibrated in the fault state the fault warning already says
             // it, so the separate not-calibrated warning is left out.
             s.calibrated = false;
             s.state = BoardState::fault;
             s.fault = FaultKind::not_calibrated;
         },
         {"Fault. The board has no magnetic calibration, so it will not arm. Calibrate it on the Board page with the "
          "jumper out. Take the jumper out to clear it."}},
        {"not calibrated, a strong field is not judged",
         [](BoardStatus& s) {
             // An uncalibrated reading is not judged against the band, though the every-rule case
             // shows a missing field is still reported.
             s.calibrated = false;
             s.field = Counts{16384, 0, 0};
         },
         {not_calibrated}},
        // Rule 3: field.
        {"no field", [](BoardStatus& s) { s.field.reset(); }, {no_magnetometer}},
        {"zero field", [](BoardStatus& s) { s.field = Counts{0, 0, 0}; }, {too_weak}},
        {"weak field, jumper fitted",
         [](BoardStatus& s) {
             // 98 counts is about 5.98 mG, under the 6 mG floor, so it is too weak even with the
             // jumper fitted. 99 counts (6.04 mG) is judged against the band instead.
             s.field = Counts{0, 98, 0};
             s.jumper = true;
         },
         {too_weak}},
        {"field of 6 mG is usable but low", [](BoardStatus& s) { s.field = Counts{0, 0, 99}; }, {field_warning("6")}},
        {"149.96 mG", [](BoardStatus& s) { s.field = Counts{2457, 0, 0}; }, {field_warning("150")}},
        {"150.02 mG", [](BoardStatus& s) { s.field = Counts{2458, 0, 0}; }, {}},
        {"799.99 mG", [](BoardStatus& s) { s.field = Counts{0, -13107, 0}; }, {}},
        {"800.05 mG", [](BoardStatus& s) { s.field = Counts{0, 0, -13108}; }, {field_warning("800")}},
        {"1000 mG", [](BoardStatus& s) { s.field = Counts{16384, 0, 0}; }, {field_warning("1000")}},
        {"1000 mG with the jumper fitted",
         [](BoardStatus& s) {
             // Out-of-band strength is warned about only with the jumper out; too weak is warned
             // about either way.
             s.field = Counts{16384, 0, 0};
             s.jumper = true;
         },
         {}},
        // Rule 4: battery, with the jumper out only.
        {"999 mV", [](BoardStatus& s) { s.battery_mv = 999; }, {no_battery}},
        {"1000 mV", [](BoardStatus& s) { s.battery_mv = 1000; }, {low_battery("1.00")}},
        {"3299 mV", [](BoardStatus& s) { s.battery_mv = 3299; }, {low_battery("3.30")}},
        {"3300 mV", [](BoardStatus& s) { s.battery_mv = 3300; }, {}},
        {"18500 mV", [](BoardStatus& s) { s.battery_mv = 18500; }, {}},
        {"18501 mV", [](BoardStatus& s) { s.battery_mv = 18501; }, {high_battery("18.5")}},
        {"18550 mV is a tie to even", [](BoardStatus& s) { s.battery_mv = 18550; }, {high_battery("18.6")}},
        {"2125 mV", [](BoardStatus& s) { s.battery_mv = 2125; }, {low_battery("2.12")}},
        {"0 mV with the jumper fitted",
         [](BoardStatus& s) {
             // Battery limits are checked only with the jumper out. Below 1000 mV means no
             // battery, 1000 to 3299 mV is low, and above 18500 mV is high.
             s.battery_mv = 0;
             s.jumper = true;
         },
         {}},
        {"20000 mV with the jumper fitted",
         [](BoardStatus& s) {
             s.battery_mv = 20000;
             s.jumper = true;
         },
         {}},
        // Rule 5: log.
        {"not a log", [](BoardStatus& s) { s.log_ok = false; }, {not_a_log}},
        {"not a log and full",
         [](BoardStatus& s) {
             // Log rule: 90 of 100 warns and 899 of 1000 does not. When the flash is not a log the
             // fullness warning is dropped, and zero capacity never warns.
             s.log_ok = false;
             s.log_used = s.log_capacity;
         },
         {not_a_log}},
        {"90 of 100", [](BoardStatus& s) { s.log_used = 90, s.log_capacity = 100; }, {log_full("90")}},
        {"899 of 1000", [](BoardStatus& s) { s.log_used = 899; }, {}},
        {"995 of 1000", [](BoardStatus& s) { s.log_used = 995; }, {log_full("100")}},
        {"985 of 1000", [](BoardStatus& s) { s.log_used = 985; }, {log_full("98")}},
        {"no capacity", [](BoardStatus& s) { s.log_used = 5, s.log_capacity = 0; }, {}},
        // All five, in rule order.
        {"every rule",
         [](BoardStatus& s) {
             // Fault, calibration, field, battery and log warnings at once, in that order. A
             // magnetometer fault does not suppress the not-calibrated warning.
             s.state = BoardState::fault;
             s.fault = FaultKind::magnetometer;
             s.calibrated = false;
             s.field.reset();
             s.battery_mv = 500;
             s.log_used = 1000;
         },
         {"Fault. The magnetometer did not answer. Take the jumper out to clear it.", not_calibrated, no_magnetometer,
          no_battery, log_full("100")}},
    };
    for (const auto& c : cases) {
        // Restarts from the quiet status each time so only the case's own change is tested.
        BoardStatus status = quiet_status();
        c.change(status);
        EXPECT_EQ(build_live_view(status).warnings, c.warnings) << c.name;
    }
}

TEST(LiveView, WithoutAFieldEveryFieldValueIsAbsent) {
    BoardStatus status = quiet_status();
    // With no field every derived figure is absent and serialises as null, status.field included.
    status.field.reset();
    const LiveView view = build_live_view(status);
    EXPECT_FALSE(view.field_mg);
    EXPECT_FALSE(view.magnitude_mg);
    EXPECT_FALSE(view.axial);
    EXPECT_FALSE(view.angle_deg);
    EXPECT_FALSE(view.within_threshold);
    EXPECT_FALSE(view.pad_ok);
    EXPECT_FALSE(view.dip_if_vertical_deg);
    EXPECT_FALSE(view.north_deg);
    const auto json = nlohmann::json::parse(live_view_json(view));
    for (const char* key : {"field_mg", "magnitude_mg", "axial", "angle_deg", "within_threshold", "pad_ok",
                            "dip_if_vertical_deg", "north_deg", "calibrating"})
        EXPECT_TRUE(json[key].is_null()) << key;
    EXPECT_TRUE(json["status"]["field"].is_null());
}

TEST(LiveView, ZeroFieldHasALengthButNoDirection) {
    BoardStatus status = quiet_status();
    // A zero vector has magnitude 0 but no direction, so axial and the angles are absent. pad_ok
    // is false rather than absent because the length check already fails.
    status.field = Counts{0, 0, 0};
    const LiveView view = build_live_view(status);
    EXPECT_EQ(view.magnitude_mg, 0.0);
    EXPECT_FALSE(view.axial);
    EXPECT_FALSE(view.angle_deg);
    EXPECT_FALSE(view.within_threshold);
    EXPECT_FALSE(view.dip_if_vertical_deg);
    EXPECT_EQ(view.pad_ok, false);
    EXPECT_FALSE(view.north_deg);
}

TEST(LiveView, FieldAlongTheLongAxis) {
    BoardStatus status = quiet_status();
    // 16384 counts is exactly 1000 mG, since each count is 1000/16384 = 0.06103515625 mG. All
    // along x gives axial 1, angle 0 and dip -90 degrees, and no north bearing because the (y, z)
    // part is zero.
    status.field = Counts{16384, 0, 0};
    const LiveView view = build_live_view(status);
    EXPECT_EQ(view.field_mg, (std::array<double, 3>{1000.0, 0.0, 0.0}));
    EXPECT_EQ(view.magnitude_mg, 1000.0);
    EXPECT_EQ(view.axial, 1.0);
    EXPECT_EQ(view.angle_deg, 0.0);
    EXPECT_EQ(view.within_threshold, false);
    EXPECT_EQ(view.dip_if_vertical_deg, -90.0);
    EXPECT_FALSE(view.north_deg);
    EXPECT_EQ(view.pad_ok, false);  // above 13107 counts
}

TEST(LiveView, AnglesAcrossTheField) {
    BoardStatus status = quiet_status();
    // All along z gives axial 0 and angle 90 degrees, inside the 0.22 threshold, so the pad check
    // fails.
    status.field = Counts{0, 0, 8000};
    LiveView view = build_live_view(status);
    EXPECT_EQ(view.axial, 0.0);
    EXPECT_NEAR(*view.angle_deg, 90.0, 1e-12);
    EXPECT_EQ(view.within_threshold, true);
    EXPECT_EQ(view.pad_ok, false);  // the axis lies across the field

    // |axial| exactly 0.6 and 0.2 (3-4-5 and a 0.2 ratio along -x).
    status.field = Counts{-3000, 4000, 0};
    view = build_live_view(status);
    // axial = -3000/5000 = -0.6. The angle is acos of axial and the dip is minus asin of axial,
    // here about +36.9 degrees.
    EXPECT_DOUBLE_EQ(*view.axial, -0.6);
    EXPECT_EQ(view.within_threshold, false);
    EXPECT_NEAR(*view.dip_if_vertical_deg, std::asin(0.6) * 57.29577951308232, 1e-12);
    EXPECT_NEAR(*view.angle_deg, std::acos(-0.6) * 57.29577951308232, 1e-12);

    // The band's edge: 2200 counts over a length just under, then just over, 10000.
    status.field = Counts{2200, 9754, 0};  // 2200^2 + 9754^2 = 99980516
    // 2200/sqrt(99980516) is about 0.220021, just outside. 2200/sqrt(100000025) is about
    // 0.2199999, just inside, so within_threshold turns true only below 0.22.
    view = build_live_view(status);
    EXPECT_GT(*view.axial, 0.22);
    EXPECT_EQ(view.within_threshold, false);
    status.field = Counts{2200, 9755, 0};  // 2200^2 + 9755^2 = 100000025
    view = build_live_view(status);
    EXPECT_LT(*view.axial, 0.22);
    EXPECT_EQ(view.within_threshold, true);
}

TEST(LiveView, NorthBearingWrapsIntoZeroTo360) {
    struct Case {
        Counts field;
        std::optional<double> north;
    };
    // The cases put +y at 0, -z at 90, -y at 180 and +z at 270 degrees, with x ignored. The (y, z)
    // part must reach 6 mG: 98 counts (5.98 mG) gives no bearing, 99 counts (6.04 mG) does. A
    // strong x does not help, as 16384 with 60 and 60 shows.
    const Case cases[] = {
        {{0, 0, 3277}, 270.0},
        {{0, 0, -3277}, 90.0},
        {{500, 3277, 0}, 0.0},
        {{500, -3277, 0}, 180.0},
        {{0, 98, 0}, std::nullopt},  // the (y, z) part is 5.98 mG
        {{16384, 60, 60}, std::nullopt},  // 5.18 mG across
        {{16384, 70, 70}, 315.0},         // 6.04 mG across
        {{0, 99, 0}, 0.0},
    };
    for (const auto& c : cases) {
        BoardStatus status = quiet_status();
        status.field = c.field;
        const LiveView view = build_live_view(status);
        // Presence is compared first so an absent bearing is never dereferenced.
        ASSERT_EQ(view.north_deg.has_value(), c.north.has_value()) << c.field[1] << " " << c.field[2];
        if (c.north) {
            EXPECT_DOUBLE_EQ(*view.north_deg, *c.north) << c.field[1] << " " << c.field[2];
        }
    }

    // A bearing a hair west of north comes out just under 360, never negative or 360.
    BoardStatus status = quiet_status();
    status.field = Counts{0, 8000, 1};
    LiveView view = build_live_view(status);
    EXPECT_LT(*view.north_deg, 360.0);
    EXPECT_GT(*view.north_deg, 359.99);
    status.field = Counts{0, 8000, -1};
    view = build_live_view(status);
    EXPECT_GT(*view.north_deg, 0.0);
    EXPECT_LT(*view.north_deg, 0.01);
    // -y with a tiny z lands near 180 degrees, well away from the wrap point.
    status.field = Counts{0, -8000, 1};
    view = build_live_view(status);
    EXPECT_NEAR(*view.north_deg, 180.0, 0.01);
}

TEST(LiveView, PadOkIntegerBounds) {
    struct Case {
        Counts field;
        bool pad_ok;
    };
    // pad_ok needs a length of 2458 to 13107 counts (150.02 to 799.99 mG) and |axial| above 0.5;
    // the sign of x does not matter. 5000 over sqrt(5000^2+8660^2), about 9999.78, is 0.500011,
    // while 4999 gives about 0.49994.
    const Case cases[] = {
        {{2458, 0, 0}, true},
        {{-2458, 0, 0}, true},
        {{2457, 0, 0}, false},
        {{13107, 0, 0}, true},
        {{13108, 0, 0}, false},
        {{-13107, 0, 0}, true},
        {{5000, 8660, 0}, true},    // axial just above 0.5
        {{4999, 8660, 0}, false},   // just below
        {{-5000, 0, -8660}, true},
        {{1000, 4000, 0}, false},   // long enough, too far across
        {{std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::min(),
          std::numeric_limits<std::int32_t>::min()},
         false},  // the squares add up beyond the signed 64-bit range
    };
    for (const auto& c : cases) {
        BoardStatus status = quiet_status();
        status.field = c.field;
        EXPECT_EQ(build_live_view(status).pad_ok, c.pad_ok) << c.field[0] << " " << c.field[1] << " " << c.field[2];
    }
}

TEST(LiveView, MatchAndVoltages) {
    struct Case {
        std::uint32_t bank_mv, match_mv;
        const char* text;
    };
    // Below 5000 mV on the bank the match is not measured. Otherwise it is Connected when match_mv
    // is at least 80% of bank_mv: 4000/5000 and 9280/11600 are exactly 80%. 0.8 times 4294967295
    // is 3435973836, so one count less reads Open.
    const Case cases[] = {
        {4999, 4999, "Not measured"}, {5000, 3999, "Open"},         {5000, 4000, "Connected"},
        {0, 0, "Not measured"},       {11600, 9279, "Open"},        {11600, 9280, "Connected"},
        {4294967295u, 4294967295u, "Connected"},  // no overflow in the 80 % comparison
        {4294967295u, 3435973835u, "Open"},
    };
    for (const auto& c : cases) {
        BoardStatus status = quiet_status();
        status.bank_mv = c.bank_mv;
        status.match_mv = c.match_mv;
        EXPECT_EQ(build_live_view(status).match_text, c.text) << c.bank_mv << " " << c.match_mv;
    }
    BoardStatus status = quiet_status();
    // Voltages are millivolts over 1000 with all three decimals kept, so 11571 mV becomes 11.571.
    status.battery_mv = 7900;
    status.bank_mv = 11600;
    status.match_mv = 11571;
    const LiveView view = build_live_view(status);
    EXPECT_EQ(view.battery_v, 7.9);
    EXPECT_EQ(view.bank_v, 11.6);
    EXPECT_EQ(view.match_v, 11.571);
}

TEST(LiveView, LogPercent) {
    BoardStatus status = quiet_status();
    // Zero capacity gives 0 instead of dividing by zero. Equal maximal values give exactly 100,
    // and 1 of 3 gives 100/3 unrounded.
    status.log_used = 0;
    status.log_capacity = 0;
    EXPECT_EQ(build_live_view(status).log_percent, 0.0);
    status.log_used = 90;
    status.log_capacity = 100;
    EXPECT_EQ(build_live_view(status).log_percent, 90.0);
    status.log_used = 4294967295u;
    status.log_capacity = 4294967295u;
    EXPECT_EQ(build_live_view(status).log_percent, 100.0);
    status.log_used = 1;
    status.log_capacity = 3;
    EXPECT_DOUBLE_EQ(build_live_view(status).log_percent, 100.0 / 3);
}

TEST(LiveView, StatesAndFaults) {
    struct StateCase {
        BoardState state;
        const char* label;
        const char* light;
        const char* meaning;
    };
    // Label, light and meaning follow the state alone, and the threshold stays 0.22 in every
    // state.
    const StateCase states[] = {
        {BoardState::safe, "Safe", "blue", "The jumper is out: the bank is disconnected and the output cannot fire."},
        {BoardState::qualify, "Qualifying", "green",
         "The jumper is in. The board waits 2 s before it charges the bank."},
        {BoardState::armed, "Armed", "green",
         "The bank is charged or charging. The board fires when the rocket's long axis turns across the field."},
        {BoardState::firing, "Firing", "red", "The output is switched on for a quarter of a second."},
        {BoardState::lockout, "Locked out", "blue",
         "The board has fired. It does nothing more until the jumper is taken out."},
        {BoardState::fault, "Fault", "red",
         "The board found a fault and will not charge or fire. Take the jumper out to clear it."},
    };
    for (const auto& c : states) {
        BoardStatus status = quiet_status();
        status.state = c.state;
        const LiveView view = build_live_view(status);
        EXPECT_EQ(view.state_label, c.label);
        EXPECT_EQ(view.light, c.light);
        EXPECT_EQ(view.state_meaning, c.meaning);
        EXPECT_EQ(view.threshold, 0.22);
    }

    struct FaultCase {
        FaultKind fault;
        const char* name;
        const char* text;
    };
    // Each fault kind maps to a text and to the name written under status.fault in the JSON, and
    // none maps to empty text. The state stays safe here, so fault_text is filled whatever the
    // state, unlike the fault warning.
    const FaultCase faults[] = {
        {FaultKind::none, "none", ""},
        {FaultKind::magnetometer, "magnetometer", "The magnetometer did not answer."},
        {FaultKind::battery_low, "battery_low", "The battery was below 3.3 V."},
        {FaultKind::battery_high, "battery_high", "The battery was above 18.5 V."},
        {FaultKind::bank_high, "bank_high", "The firing bank was above 13.5 V."},
        {FaultKind::calibration, "calibration",
         "The magnetometer's own offset could not be measured when the jumper was fitted."},
        {FaultKind::not_calibrated, "not_calibrated",
         "The board has no magnetic calibration, so it will not arm. Calibrate it on the Board page with the jumper "
         "out."},
        {FaultKind::pad, "pad",
         "When its 2 s delay ended the board did not read what a rocket standing on its pad reads: either the field "
         "was not of the Earth's strength, or the long axis was within 30\xC2\xB0 of lying across it, where the board "
         "would have fired at once. Stand the rocket upright, away from steel and magnets. If the fault comes back, "
         "calibrate the board again."},
        {FaultKind::unknown, "unknown", "The board reports a fault this program does not know."},
    };
    for (const auto& c : faults) {
        BoardStatus status = quiet_status();
        status.fault = c.fault;
        const LiveView view = build_live_view(status);
        EXPECT_EQ(view.fault_text, c.text) << c.name;
        EXPECT_EQ(nlohmann::json::parse(live_view_json(view))["status"]["fault"], c.name);
    }
}

TEST(LiveView, JsonMembersInOrder) {
    BoardStatus status;
    status.state = BoardState::armed;
    status.battery_mv = 7900;
    status.bank_mv = 11600;
    status.match_mv = 11500;
    status.jumper = true;
    status.field = Counts{16384, 0, 0};
    status.fault = FaultKind::none;
    status.uptime_ms = 123456;
    status.log_used = 90;
    status.log_capacity = 100;
    status.log_ok = true;
    status.calibrated = true;
    // The whole string is compared, so member order, number forms such as 1000.0 and 7.9, and null
    // for north_deg are fixed. Only the log warning appears because the jumper is fitted, which
    // silences the battery rule and the out-of-band field warning.
    EXPECT_EQ(
        live_view_json(build_live_view(status)),
        R"({"status":{"state":"armed","battery_mv":7900,"bank_mv":11600,"match_mv":11500,"jumper":true,)"
        R"("field":[16384,0,0],"fault":"none","uptime_ms":123456,"log_used":90,"log_capacity":100,"log_ok":true,)"
        R"("calibrated":true},"state_label":"Armed","state_meaning":"The bank is charged or charging. The board )"
        R"(fires when the rocket's long axis turns across the field.","light":"green","fault_text":"",)"
        R"("battery_v":7.9,"bank_v":11.6,"match_v":11.5,"match_text":"Connected","field_mg":[1000.0,0.0,0.0],)"
        R"("magnitude_mg":1000.0,"axial":1.0,"angle_deg":0.0,"within_threshold":false,"pad_ok":false,)"
        R"("threshold":0.22,"dip_if_vertical_deg":-90.0,"north_deg":null,"log_percent":90.0,)"
        R"("warnings":["The flight log is 90% full. Download it, then erase it, before the next flight."],)"
        R"("calibrating":null})");

    // Without a calibration key calibrated serialises as null, and the negative count prints as
    // -5. The attached run becomes the last member, with an empty fit reporting 0 readings of 60
    // wanted.
    status.calibrated.reset();
    status.field = Counts{-5, 0, 0};
    LiveView view = build_live_view(status);
    view.calibrating = fit_calibration({});
    const std::string json = live_view_json(view);
    EXPECT_NE(json.find(R"("field":[-5,0,0])"), std::string::npos);
    EXPECT_NE(json.find(R"("calibrated":null})"), std::string::npos);
    EXPECT_NE(json.find(R"("calibrating":{"readings":0,"wanted":60,)"), std::string::npos);
    EXPECT_EQ(json.substr(json.size() - 2), "}}");
}

TEST(CalibrationReading, StartBiasIsAddedBackBeforeScaling) {
    // The run starts empty with bias {1000, 2000, -3000}. A reading is counts plus that bias,
    // times 1000/16384 mG, so x is 100 + 1000 = 1100 counts, and the bias itself is left
    // unchanged.
    CalibrationRun run{{}, {1000, 2000, -3000}};
    BoardStatus status = quiet_status();
    status.field = Counts{100, -200, 300};
    add_calibration_reading(run, status);
    ASSERT_EQ(run.readings.size(), 1u);
    EXPECT_EQ(run.readings[0], (FieldReading{1100 * 0.06103515625, 1800 * 0.06103515625, -2700 * 0.06103515625}));
    EXPECT_EQ(run.start_bias, (Counts{1000, 2000, -3000}));

    // Extreme counts and bias add up without overflow.
    CalibrationRun extreme{{}, {std::numeric_limits<std::int32_t>::max(), 0, 0}};
    status.field = Counts{std::numeric_limits<std::int32_t>::max(), 0, 0};
    add_calibration_reading(extreme, status);
    ASSERT_EQ(extreme.readings.size(), 1u);
    // Twice the int32 maximum is about 4.29e9, past 32 bits, so the expected value needs the sum
    // formed without wrapping before it is scaled.
    EXPECT_EQ(extreme.readings[0][0], 2.0 * std::numeric_limits<std::int32_t>::max() * 0.06103515625);
}

TEST(CalibrationReading, TenMilligaussFromTheLastReadingKept) {
    const Counts bias{10, 20, 30};
    auto reading_of = [&](Counts counts) {
        return FieldReading{(counts[0] + bias[0]) * 0.06103515625, (counts[1] + bias[1]) * 0.06103515625,
                            (counts[2] + bias[2]) * 0.06103515625};
    };
    struct Case {
        Counts next;
        bool added;
    };
    const Counts start{1000, 1000, 1000};
    // Each case starts a run holding one reading at start and offers the next. The new reading is
    // kept only at least 10 mG, about 163.84 counts, from the last kept one: 163 counts (9.95 mG)
    // is dropped and 164 (10.01 mG) kept.
    const Case cases[] = {
        {{1163, 1000, 1000}, false},  // 9.95 mG
        {{1164, 1000, 1000}, true},   // 10.01 mG
        {{1000, 836, 1000}, true},    // 10.01 mG the other way
        {{1000, 1000, 1000}, false},  // the same reading
        {{1098, 1131, 1000}, false},  // 163.6 counts: 9.985 mG
        {{1099, 1131, 1000}, true},   // 164.2 counts: 10.02 mG
    };
    for (const auto& c : cases) {
        CalibrationRun run{{reading_of(start)}, bias};
        BoardStatus status = quiet_status();
        status.field = c.next;
        add_calibration_reading(run, status);
        // The distance is computed in counts and then scaled, which matches the stored readings
        // because both carry the same bias.
        const double mg = std::hypot(c.next[0] - start[0], c.next[1] - start[1], c.next[2] - start[2]) * 0.06103515625;
        EXPECT_EQ(run.readings.size(), c.added ? 2u : 1u) << mg;
        EXPECT_EQ(mg >= 10.0, c.added) << mg;
    }

    // The bound itself: a last reading exactly 10 mG away lets the new one in, 9.99 mG does not.
    struct Gap {
        double mg;
        bool added;
    };
    for (const Gap& gap : {Gap{10.0, true}, Gap{9.99, false}, Gap{-10.0, true}}) {
        const FieldReading next = reading_of(start);
        // Shifts the stored reading by exactly the gap in x, so the new reading lies that far
        // away. -10 shows the distance is a length, not a signed difference.
        CalibrationRun run{{FieldReading{next[0] + gap.mg, next[1], next[2]}}, bias};
        BoardStatus status = quiet_status();
        status.field = start;
        add_calibration_reading(run, status);
        EXPECT_EQ(run.readings.size(), gap.added ? 2u : 1u) << gap.mg;
    }

    // Only the last reading counts: a return close to an earlier one is kept.
    CalibrationRun run{{reading_of({0, 0, 0}), reading_of({1000, 0, 0})}, bias};
    BoardStatus status = quiet_status();
    // 1 count is about 0.06 mG from the first reading but about 61 mG from the last, so it is
    // kept.
    status.field = Counts{1, 0, 0};
    add_calibration_reading(run, status);
    EXPECT_EQ(run.readings.size(), 3u);
}

TEST(CalibrationReading, OnlyWithAFieldTheJumperOutAndRoom) {
    BoardStatus status = quiet_status();

    CalibrationRun run;
    // A reading is refused while the jumper is fitted, then again with no field, and the run stays
    // empty both times.
    status.jumper = true;
    add_calibration_reading(run, status);
    EXPECT_TRUE(run.readings.empty());

    status.jumper = false;
    status.field.reset();
    add_calibration_reading(run, status);
    EXPECT_TRUE(run.readings.empty());

    status.field = Counts{5000, 0, 0};
    // A run holds at most 6000 readings. At 5999 one more is added, and at 6000 the next is
    // refused even though it is far from the last reading.
    run.readings.assign(5999, FieldReading{0, 0, 0});
    add_calibration_reading(run, status);
    EXPECT_EQ(run.readings.size(), 6000u);
    status.field = Counts{-5000, 0, 0};
    add_calibration_reading(run, status);
    EXPECT_EQ(run.readings.size(), 6000u);
}

}  // namespace
}  // namespace skyvane

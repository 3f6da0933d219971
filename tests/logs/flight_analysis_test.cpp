/*
 * Tests analyse_flight, outline_flight, spin_steps and the JSON writers for flight analyses.
 * Helpers build Sample records from milligauss values (converted to counts with count_mg) or from
 * raw counts, and wrap them in a Flight with an optional LogHeader and LogCalibration. Tests check
 * the derived series, events, pad and fire records and spin summary. Several compare against
 * independent computations: a closed-form tilt, a direct windowed sum of rotation steps, analyses
 * of single samples, and JSON written one value at a time.
 */
#include "logs/flight_analysis.hpp"

#include <gtest/gtest.h>

#include "logs/log_fixtures.hpp"

#include <bit>
#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

namespace skyvane {
namespace {

// Milligauss per raw count: sample() divides by it to get counts and tests multiply counts by it
// to predict values, e.g. 400 mG becomes lround(1638.4) = 1638 counts.
constexpr double count_mg = 0.244140625;

// Builds a valid reading from milligauss, rounded to the nearest count, with the jumper fitted by
// default. The supply fields are in thousandths of a volt for bank and tenths for battery and
// match, as SeriesAndSummaryValues shows: 11600 reads as 11.6 V, 79 as 7.9 V, 76 as 7.6 V.
Sample sample(std::uint32_t t_ms, std::uint8_t state, double x_mg, double y_mg, double z_mg, bool jumper = true) {
    Sample s;
    s.t_ms = t_ms;
    s.state = state;
    s.jumper = jumper;
    s.valid = true;
    s.bx = static_cast<std::int16_t>(std::lround(x_mg / count_mg));
    s.by = static_cast<std::int16_t>(std::lround(y_mg / count_mg));
    s.bz = static_cast<std::int16_t>(std::lround(z_mg / count_mg));
    s.bank = 11600;
    s.battery = 79;
    s.match = 76;
    return s;
}

// Like sample() but with raw counts and always jumpered; match is not set here, so it keeps the
// Sample default.
Sample counts(std::uint32_t t_ms, std::uint8_t state, std::int16_t bx, std::int16_t by, std::int16_t bz) {
    Sample s;
    s.t_ms = t_ms;
    s.state = state;
    s.jumper = true;
    s.valid = true;
    s.bx = bx;
    s.by = by;
    s.bz = bz;
    s.bank = 11600;
    s.battery = 79;
    return s;
}

// Copies a sample and applies one edit to it, so case tables can list variants inline.
Sample with(Sample s, auto change) {
    change(s);
    return s;
}

// Header at the given time. Its 220 and 120 equal the no-header defaults, threshold 0.22 and hold
// 120 ms, so adding this header changes only time origin, firmware and protocol.
LogHeader header(std::uint32_t t_ms, std::uint8_t protocol = 2) {
    return LogHeader{t_ms, Version{0, 3, 0}, 220, 120, protocol, 20, 30};
}

// Joins event texts with a trailing "|" each, so a whole event list compares as one string.
std::string texts(const FlightAnalysis& a) {
    std::string out;
    for (const auto& e : a.events) out += e.text + "|";
    return out;
}

// A header alone gives an empty analysis with header values converted: threshold 250 becomes 0.25,
// hold 90 ms, firmware "3.1.4". The damaged count is passed through, every optional summary is
// empty and all nine series columns are empty. The bearing is still echoed.
TEST(AnalyseFlight, HeaderWithoutSamples) {
    Flight f;
    f.header = LogHeader{0, Version{3, 1, 4}, 250, 90, 2, 20, 30};
    f.damaged = 3;
    const FlightAnalysis a = analyse_flight(f, 45.0);
    EXPECT_EQ(a.analysis_version, 2u);
    EXPECT_EQ(a.samples, 0u);
    EXPECT_EQ(a.damaged, 3u);
    EXPECT_EQ(a.duration_s, 0.0);
    EXPECT_EQ(a.firmware, "3.1.4");
    EXPECT_EQ(a.threshold, 0.25);
    EXPECT_EQ(a.hold_ms, 90u);
    EXPECT_TRUE(a.events.empty());
    EXPECT_FALSE(a.pad || a.fire || a.spin || a.battery_min_v || a.bank_max_v || a.ended_in || a.bias_mg);
    EXPECT_FALSE(a.fired);
    EXPECT_EQ(a.bearing_deg, 45.0);
    EXPECT_TRUE(a.series.t_s.empty() && a.series.axial.empty() && a.series.angle_deg.empty() &&
                a.series.magnitude_mg.empty() && a.series.spin_rev_s.empty() && a.series.bank_v.empty() &&
                a.series.battery_v.empty() && a.series.match_v.empty() && a.series.state.empty());
}

// Times 5000, 5500 and 7250 ms become 0, 0.5 and 2.25 s, and the duration is the last of them.
// States 0, 1 and 5 give the events Safe, Jumper fitted and Fault.
TEST(AnalyseFlight, WithoutHeaderTimesRunFromTheFirstSampleAndDefaultsApply) {
    Flight f;
    f.samples = {sample(5000, 0, 0, 0, 400), sample(5500, 1, 0, 0, 400), sample(7250, 5, 0, 0, 400)};
    const FlightAnalysis a = analyse_flight(f, std::nullopt);
    EXPECT_FALSE(a.firmware);
    EXPECT_EQ(a.threshold, 0.22);
    EXPECT_EQ(a.hold_ms, 120u);
    EXPECT_EQ(a.series.t_s, (std::vector<double>{0.0, 0.5, 2.25}));
    EXPECT_EQ(a.duration_s, 2.25);
    // No header: a fault after qualifying has no pad reason.
    EXPECT_EQ(texts(a), "Safe|Jumper fitted|Fault|");
    EXPECT_FALSE(a.bearing_deg);
}

// Duration does not go negative: both times lie before the header, the last is -0.5 s, and the
// duration is 0.
TEST(AnalyseFlight, SamplesBeforeTheHeaderHaveNegativeTimesAndNoDuration) {
    Flight f;
    f.header = header(10000);
    f.samples = {sample(9000, 0, 0, 0, 400), sample(9500, 0, 0, 0, 400)};
    const FlightAnalysis a = analyse_flight(f, std::nullopt);
    EXPECT_EQ(a.series.t_s, (std::vector<double>{-1.0, -0.5}));
    EXPECT_EQ(a.duration_s, 0.0);
}

// The header is 4294967280 ms and the sample 5 ms. Subtracting as uint32 would wrap to 21 ms; the
// expected time is about -4294967.275 s.
TEST(AnalyseFlight, TimesAreConvertedBeforeSubtracting) {
    Flight f;
    f.header = header(0xFFFFFFF0u);
    f.samples = {sample(5, 0, 0, 0, 400)};
    // Taken as unsigned values, the sample is long before the header.
    EXPECT_EQ(analyse_flight(f, std::nullopt).series.t_s[0], (5.0 - 4294967280.0) / 1000.0);
}

// An event is added only when the state or jumper changes, so the two lockout samples give one
// "Locked out". The jumper coming out reads "Jumper removed" rather than the state's text.
// ended_in is the state of the last sample that still had the jumper, here lockout.
TEST(AnalyseFlight, EventTexts) {
    Flight f;
    f.header = header(0);
    f.samples = {sample(0, 0, 0, 0, 400),   sample(10, 0, 0, 0, 400),  sample(20, 1, 0, 0, 400),
                 sample(30, 2, 0, 0, 400),  sample(40, 3, 0, 0, 400),  sample(50, 4, 0, 0, 400),
                 sample(60, 4, 0, 0, 400),  sample(70, 0, 0, 0, 400, false)};
    const FlightAnalysis a = analyse_flight(f, std::nullopt);
    EXPECT_EQ(texts(a), "Safe|Jumper fitted|Armed, bank charging|Fired|Locked out|Jumper removed|");
    ASSERT_EQ(a.events.size(), 6u);
    EXPECT_EQ(a.events[3].t_s, 0.04);
    EXPECT_EQ(a.events[3].state, BoardState::firing);
    EXPECT_EQ(a.ended_in, BoardState::lockout);
}

// The jumper coming out gives its own event even though the state stays safe.
TEST(AnalyseFlight, SafeThenTheJumperComingOutInTheSameState) {
    Flight f;
    f.samples = {sample(0, 0, 0, 0, 400), sample(10, 0, 0, 0, 400), sample(20, 0, 0, 0, 400, false)};
    const FlightAnalysis a = analyse_flight(f, std::nullopt);
    EXPECT_EQ(texts(a), "Safe|Jumper removed|");
    EXPECT_EQ(a.ended_in, BoardState::safe);
}

// Battery is in tenths of a volt, with limits outside 3.3 V and 18.5 V (32 is low, 33 and 185 are
// fine). The bank limit is 13.5 V in thousandths. An invalid reading outranks a low battery, and a
// battery fault outranks the pad check. The pad-check reason appears only after qualifying with
// protocol 2 or 3; protocol 1 or no header gives a bare "Fault".
TEST(AnalyseFlight, FaultReasons) {
    const Sample qualify = sample(0, 1, 0, 0, 400);
    const Sample armed = sample(0, 2, 0, 0, 400);
    const Sample fault = sample(10, 5, 0, 0, 400);
    struct Case {
        const char* name;
        Sample before;
        Sample fault;
        std::uint8_t protocol;  // 0: no header
        const char* text;
    };
    const Case cases[] = {
        {"reading not valid", armed, with(fault, [](Sample& s) { s.valid = false; s.battery = 20; }), 2,
         "Fault: the magnetometer did not answer"},
        {"battery low", armed, with(fault, [](Sample& s) { s.battery = 32; }), 2, "Fault: the battery was below 3.3 V"},
        {"battery 3.3 V is fine", armed, with(fault, [](Sample& s) { s.battery = 33; }), 2, "Fault"},
        {"battery high", armed, with(fault, [](Sample& s) { s.battery = 186; s.bank = 20000; }), 2,
         "Fault: the battery was above 18.5 V"},
        {"battery 18.5 V is fine", armed, with(fault, [](Sample& s) { s.battery = 185; }), 2, "Fault"},
        {"bank high", armed, with(fault, [](Sample& s) { s.bank = 13501; }), 2,
         "Fault: the firing bank was above 13.5 V"},
        {"bank 13.5 V is fine", armed, with(fault, [](Sample& s) { s.bank = 13500; }), 2, "Fault"},
        {"pad check after qualifying, protocol 2", qualify, fault, 2,
         "Fault: at the end of the 2 s delay the field was not what a rocket on its pad reads"},
        {"pad check after qualifying, protocol 3", qualify, fault, 3,
         "Fault: at the end of the 2 s delay the field was not what a rocket on its pad reads"},
        {"after qualifying, protocol 1", qualify, fault, 1, "Fault"},
        {"after qualifying, no header", qualify, fault, 0, "Fault"},
        {"battery before the pad check", qualify, with(fault, [](Sample& s) { s.battery = 10; }), 2,
         "Fault: the battery was below 3.3 V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flight f;
        if (c.protocol) f.header = header(0, c.protocol);
        f.samples = {c.before, c.fault};
        const FlightAnalysis a = analyse_flight(f, std::nullopt);
        ASSERT_EQ(a.events.size(), 2u);
        EXPECT_EQ(a.events[1].text, c.text);
        EXPECT_EQ(a.events[1].state, BoardState::fault);
    }
}

// A calibration whose three bias fields are all zero reads as no magnetic calibration, while a
// single non-zero bias or no record at all gives a bare "Fault". A failed magnetometer or a high
// bank outranks the missing calibration.
TEST(AnalyseFlight, FaultAtTheFirstSample) {
    const Sample fault = sample(0, 5, 0, 0, 400);
    struct Case {
        const char* name;
        std::optional<LogCalibration> calibration;
        Sample first;
        const char* text;
    };
    const Case cases[] = {
        {"no magnetic calibration", LogCalibration{0, 0, 0, 0}, fault, "Fault: the board had no magnetic calibration"},
        {"a calibration", LogCalibration{0, 0, 1, 0}, fault, "Fault"},
        {"no calibration record", std::nullopt, fault, "Fault"},
        {"magnetometer first", LogCalibration{0, 0, 0, 0}, with(fault, [](Sample& s) { s.valid = false; }),
         "Fault: the magnetometer did not answer"},
        {"bank first", LogCalibration{0, 0, 0, 0}, with(fault, [](Sample& s) { s.bank = 14000; }),
         "Fault: the firing bank was above 13.5 V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Flight f;
        f.header = header(0);
        f.calibration = c.calibration;
        f.samples = {c.first};
        const FlightAnalysis a = analyse_flight(f, std::nullopt);
        ASSERT_EQ(a.events.size(), 1u);
        EXPECT_EQ(a.events[0].text, c.text);
    }
}

// The last three calibration fields are the bias in counts and come out scaled by count_mg; an
// all-zero bias gives none. Samples are not needed for this.
TEST(AnalyseFlight, BiasFromTheCalibrationRecord) {
    Flight f;
    f.calibration = LogCalibration{0, 0, 0, 0};
    EXPECT_FALSE(analyse_flight(f, std::nullopt).bias_mg);
    f.calibration = LogCalibration{0, 509, -2480, -30};
    const auto bias = analyse_flight(f, std::nullopt).bias_mg;
    ASSERT_TRUE(bias);
    EXPECT_EQ(*bias, (std::array<double, 3>{509 * count_mg, -2480 * count_mg, -30 * count_mg}));
}

// Magnitude is the length of the count vector times count_mg. Axial is bx over that length, and
// angle_deg is its arccosine in degrees. Both are null below 6 mG, though the magnitude is still
// given. An invalid reading gives null magnitude and direction.
TEST(AnalyseFlight, PerSampleValues) {
    Flight f;
    f.samples = {counts(0, 0, 12, 16, 0), counts(10, 0, 16, 12, 0), counts(20, 0, -12, 0, 16), counts(30, 0, 3, 4, 0),
                 with(counts(40, 0, 300, 0, 0), [](Sample& s) { s.valid = false; })};
    const FlightAnalysis a = analyse_flight(f, std::nullopt);
    // 12, 16, 0 counts: |B| = 20 counts = 4.8828125 mG, below 6 mG: no direction.
    EXPECT_EQ(a.series.magnitude_mg[0], 20 * count_mg);
    EXPECT_FALSE(a.series.axial[0]);
    EXPECT_FALSE(a.series.angle_deg[0]);
    EXPECT_EQ(a.series.magnitude_mg[3], 5 * count_mg);
    // 16, 12, 0 counts (|B| 4.88 mG) has no axial either; 25 counts (6.1 mG) would.
    Flight g;
    // 15, 20, 0 is 25 counts (6.1 mG), so axial is 15/25 = 0.6; -15, 0, 20 gives -0.6; 25, 0, 0
    // points straight along x.
    g.samples = {counts(0, 0, 15, 20, 0), counts(1, 0, -15, 0, 20), counts(2, 0, 25, 0, 0)};
    const FlightAnalysis b = analyse_flight(g, std::nullopt);
    ASSERT_TRUE(b.series.axial[0]);
    EXPECT_DOUBLE_EQ(*b.series.axial[0], 0.6);
    EXPECT_DOUBLE_EQ(*b.series.angle_deg[0], std::acos(0.6) * 180 / std::numbers::pi);
    EXPECT_DOUBLE_EQ(*b.series.axial[1], -0.6);
    EXPECT_EQ(*b.series.axial[2], 1.0);
    EXPECT_EQ(*b.series.angle_deg[2], 0.0);
    EXPECT_FALSE(a.series.magnitude_mg[4]);
    EXPECT_FALSE(a.series.axial[4]);
}

// Bank is divided by 1000 and battery and match by 10. The minimum battery and maximum bank are
// taken over all samples. With no state 3 sample nothing fired. The spin column still has one
// entry per sample.
TEST(AnalyseFlight, SeriesAndSummaryValues) {
    Flight f;
    Sample s1 = sample(0, 1, 0, 0, 400);
    s1.bank = 500;
    s1.battery = 81;
    s1.match = 3;
    Sample s2 = sample(250, 2, 0, 0, 400);
    s2.bank = 12345;
    s2.battery = 74;
    s2.match = 0;
    Sample s3 = sample(500, 2, 0, 0, 400);
    s3.bank = 11000;
    s3.battery = 77;
    f.samples = {s1, s2, s3};
    const FlightAnalysis a = analyse_flight(f, std::nullopt);
    EXPECT_EQ(a.series.bank_v, (std::vector<double>{0.5, 12.345, 11.0}));
    EXPECT_EQ(a.series.battery_v, (std::vector<double>{8.1, 7.4, 7.7}));
    EXPECT_EQ(a.series.match_v, (std::vector<double>{0.3, 0.0, 7.6}));
    EXPECT_EQ(a.series.state, (std::vector<std::uint8_t>{1, 2, 2}));
    EXPECT_EQ(a.battery_min_v, 7.4);
    EXPECT_EQ(a.bank_max_v, 12.345);
    EXPECT_EQ(a.samples, 3u);
    EXPECT_EQ(a.ended_in, BoardState::armed);
    EXPECT_FALSE(a.fired);
    EXPECT_EQ(a.series.spin_rev_s.size(), 3u);
}

// ended_in follows only samples with the jumper fitted, so without any such sample it is empty.
TEST(AnalyseFlight, EndedInIsNullWhenNoSampleHadTheJumper) {
    Flight f;
    f.samples = {sample(0, 0, 0, 0, 400, false)};
    EXPECT_FALSE(analyse_flight(f, std::nullopt).ended_in);
}

// Counts whose direction has an axial fraction very close to the given one (convergents of the
// square roots involved keep the error below 1e-7).
Sample pointing(std::uint32_t t_ms, std::uint8_t state, std::int16_t bx, std::int16_t bz) {
    // y is left at zero, so the direction lies in the x–z plane and axial is bx / sqrt(bx² + bz²).
    return counts(t_ms, state, bx, 0, bz);
}
const Sample pad_half = pointing(0, 1, 10864, 18817);        // axial 0.5: 18817/10864 ~ sqrt(3)
const Sample fire_fifth = pointing(4000, 3, 980, 4801);      // axial 0.2: 4801/980 ~ sqrt(24)

// Pad reading at 0 ms and an armed copy of it at 2000 ms with bank 11.8 V and match 7.7 V. The
// firing sample follows at 4000 ms with bank and match dropped, so fire values that match the
// armed copy must come from it.
Flight tilt_flight(Sample pad, Sample fire) {
    Flight f;
    f.header = header(0);
    pad.t_ms = 0;
    Sample armed = pad;
    armed.state = 2;
    armed.t_ms = 2000;
    armed.bank = 11800;
    armed.match = 77;
    fire.t_ms = 4000;
    fire.bank = 400;
    fire.match = 0;
    f.samples = {pad, armed, fire};
    return f;
}

// Rounds to three decimals, so expected tilts can be written as short decimals and compared
// exactly.
double rounded3(double v) { return std::round(v * 1000) / 1000; }

// Pad axial 0.5 is 60° from the field and dip -30°; firing axial 0.2 is 78.463°. Tilt then ranges
// from 78.463 - 60 = 18.463 to 78.463 + 60 = 138.463. Bearing 0 picks the maximum, 180 the minimum
// and 90 a value between. Without a bearing, tilt_deg is empty but the range is still given.
TEST(AnalyseFlight, TiltAtBearings) {
    const Flight f = tilt_flight(pad_half, fire_fifth);
    struct Case {
        double bearing;
        double tilt;
    };
    const Case cases[] = {{0, 138.463}, {90, 66.422}, {180, 18.463}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bearing);
        const FlightAnalysis a = analyse_flight(f, c.bearing);
        ASSERT_TRUE(a.pad);
        EXPECT_NEAR(a.pad->axial, 0.5, 1e-7);
        EXPECT_NEAR(a.pad->dip_deg, -30.0, 1e-5);
        ASSERT_TRUE(a.fire);
        ASSERT_TRUE(a.fire->axial);
        EXPECT_NEAR(*a.fire->axial, 0.2, 1e-7);
        EXPECT_EQ(rounded3(*a.fire->tilt_min_deg), 18.463);
        EXPECT_EQ(rounded3(*a.fire->tilt_max_deg), 138.463);
        ASSERT_TRUE(a.fire->tilt_deg);
        EXPECT_EQ(rounded3(*a.fire->tilt_deg), c.tilt);
        EXPECT_EQ(a.bearing_deg, c.bearing);
    }
    EXPECT_FALSE(analyse_flight(f, std::nullopt).fire->tilt_deg);
}

TEST(AnalyseFlight, TiltFromTheClosedForm) {
    // Pad axis at 60 degrees from the field; the firing axial of a rocket tilted by `tilt` toward
    // `bearing` is cos(60) cos(tilt) + sin(60) sin(tilt) cos(bearing) (the field lies in the
    // bearing-0 plane). Feeding that back must give `tilt` again.
    const double a = 60.0 * std::numbers::pi / 180;
    // Tilts below the pad's own angle, where the smaller solution is the true one.
    for (const double bearing : {0.0, 45.0, 90.0, 135.0, 180.0, 270.0, 360.0}) {
        for (const double tilt : {5.0, 20.0, 40.0}) {
            // The closed form from the comment above, turned into x and z counts of length about
            // 30000, so rounding to counts moves the axial only slightly.
            const double axial = std::cos(a) * std::cos(tilt * std::numbers::pi / 180) +
                                 std::sin(a) * std::sin(tilt * std::numbers::pi / 180) *
                                     std::cos(bearing * std::numbers::pi / 180);
            const auto bx = static_cast<std::int16_t>(std::lround(30000 * axial));
            const auto bz = static_cast<std::int16_t>(std::lround(30000 * std::sqrt(1 - axial * axial)));
            const FlightAnalysis an = analyse_flight(tilt_flight(pad_half, pointing(4000, 3, bx, bz)), bearing);
            ASSERT_TRUE(an.fire->tilt_deg) << bearing << " " << tilt;
            // The smaller solution is taken: with the field in the plane, tilt and its mirror share an axial.
            EXPECT_NEAR(*an.fire->tilt_deg, tilt, 0.05) << "bearing " << bearing;
        }
    }
}

TEST(AnalyseFlight, TiltNullWhenTheFiringAxialCannotBeReached) {
    // Pad axial 0.9, firing axial -0.95, bearing 90: |-0.95| is above r = 0.9.
    const Flight f = tilt_flight(pointing(0, 1, 6219, 3012), pointing(0, 3, -20000, 6574));
    const FlightAnalysis a = analyse_flight(f, 90.0);
    ASSERT_TRUE(a.fire);
    EXPECT_NEAR(a.pad->axial, 0.9, 1e-6);
    EXPECT_NEAR(*a.fire->axial, -0.95, 1e-4);
    // Only the bearing-based tilt is missing; the range from the two angles alone is still given.
    EXPECT_FALSE(a.fire->tilt_deg);
    EXPECT_TRUE(a.fire->tilt_min_deg);
    EXPECT_TRUE(a.fire->tilt_max_deg);
    EXPECT_EQ(a.bearing_deg, 90.0);
}

// Pad and firing samples have identical counts, so the angle difference and the tilt are both
// zero.
TEST(AnalyseFlight, NoTiltWhenPadAndFireShareTheirAxial) {
    const Flight f = tilt_flight(pad_half, pointing(0, 3, 10864, 18817));
    const FlightAnalysis a = analyse_flight(f, 0.0);
    EXPECT_EQ(*a.fire->tilt_min_deg, 0.0);
    EXPECT_NEAR(*a.fire->tilt_deg, 0.0, 1e-6);
}

// t_s comes from the firing sample, bank and match from the last armed sample before it (2000 ms:
// 11.8 V and 7.7 V), and fire.angle_deg is acos(0.2) in degrees. The firing sample makes fired
// true and ended_in firing.
TEST(AnalyseFlight, FiringValuesFromTheLastArmedSample) {
    const FlightAnalysis a = analyse_flight(tilt_flight(pad_half, fire_fifth), std::nullopt);
    EXPECT_EQ(a.fire->t_s, 4.0);
    EXPECT_EQ(a.fire->bank_v, 11.8);
    EXPECT_EQ(a.fire->match_v, 7.7);
    EXPECT_TRUE(a.fired);
    EXPECT_EQ(a.ended_in, BoardState::firing);
    EXPECT_NEAR(*a.fire->angle_deg, std::acos(0.2) * 180 / std::numbers::pi, 1e-5);

    // No armed sample before the firing sample: its own values.
    Flight f;
    Sample fire = fire_fifth;
    fire.bank = 10100;
    fire.match = 81;
    // Only a qualifying sample precedes the firing one, so its own bank 10100 and match 81 give
    // 10.1 V and 8.1 V.
    f.samples = {sample(0, 1, 0, 0, 400), fire};
    const FlightAnalysis b = analyse_flight(f, std::nullopt);
    EXPECT_EQ(b.fire->bank_v, 10.1);
    EXPECT_EQ(b.fire->match_v, 8.1);
}

// An invalid firing reading leaves every direction and tilt field empty but keeps time, bank and
// match.
TEST(AnalyseFlight, FiringWithAnInvalidReading) {
    Sample fire = fire_fifth;
    fire.valid = false;
    const FlightAnalysis a = analyse_flight(tilt_flight(pad_half, fire), 90.0);
    ASSERT_TRUE(a.fire);
    EXPECT_FALSE(a.fire->axial || a.fire->angle_deg || a.fire->tilt_min_deg || a.fire->tilt_max_deg ||
                 a.fire->tilt_deg);
    EXPECT_EQ(a.fire->t_s, 4.0);
    EXPECT_EQ(a.fire->bank_v, 11.8);
    EXPECT_EQ(a.fire->match_v, 7.7);
}

// The qualifying readings are 24 counts (5.859 mG) and 25 counts (6.104 mG), mean 5.98 mG. That is
// under 6 mG, so there is no pad record and no tilt range, while the fire record and the bearing
// remain.
TEST(AnalyseFlight, PadBelowSixMilligaussGivesNoPadAndNoTilt) {
    Flight f = tilt_flight(pad_half, fire_fifth);
    // 5.9 mG along z, pure qualify samples.
    f.samples[0] = counts(0, 1, 0, 0, 24);   // 5.859 mG
    f.samples.insert(f.samples.begin() + 1, counts(1, 1, 0, 0, 25));  // mean 5.98 mG
    const FlightAnalysis a = analyse_flight(f, 0.0);
    EXPECT_FALSE(a.pad);
    ASSERT_TRUE(a.fire);
    EXPECT_FALSE(a.fire->tilt_min_deg || a.fire->tilt_max_deg || a.fire->tilt_deg);
    EXPECT_EQ(a.bearing_deg, 0.0);
}

// Only valid state 1 samples are averaged, as a vector. 400, 0, 0 and 0, 400, 0 give 200, 200, 0
// counts: magnitude 200·√2·count_mg, axial 1/√2, dip -45°. The armed sample and the invalid one
// are left out.
TEST(AnalyseFlight, PadIsTheMeanOfValidQualifyingSamples) {
    Flight f;
    Sample invalid = counts(3, 1, 30000, 0, 0);
    invalid.valid = false;
    f.samples = {counts(0, 1, 400, 0, 0), counts(1, 1, 0, 400, 0), counts(2, 2, 0, 0, -4000), invalid};
    const FlightAnalysis a = analyse_flight(f, std::nullopt);
    ASSERT_TRUE(a.pad);
    const double m = 200 * count_mg;
    EXPECT_DOUBLE_EQ(a.pad->magnitude_mg, std::sqrt(2 * m * m));
    EXPECT_DOUBLE_EQ(a.pad->axial, 1 / std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(a.pad->dip_deg, -45.0);
}

// A sideways field of radius_mg about (cy, cz) turning by step_deg per sample, every dt_ms.
Flight turning_flight(int samples, double step_deg, std::uint32_t dt_ms, double radius_mg = 100, double cy = 0,
                      double cz = 0) {
    Flight f;
    for (int i = 0; i < samples; ++i) {
        const double angle = i * step_deg * std::numbers::pi / 180;
        // All samples are armed, with 80 mG along x while the sideways part turns round (cy, cz).
        f.samples.push_back(sample(static_cast<std::uint32_t>(i) * dt_ms, 2, 80, cy + radius_mg * std::cos(angle),
                                   cz + radius_mg * std::sin(angle)));
    }
    return f;
}

// 54 steps of 10° make 540°, 1.5 turns; a positive step angle is reported as clockwise.
TEST(AnalyseFlight, SpinOfOneAndAHalfTurns) {
    // 55 samples, 10 degrees apart: 540 degrees.
    const FlightAnalysis a = analyse_flight(turning_flight(55, 10, 20), std::nullopt);
    ASSERT_TRUE(a.spin);
    EXPECT_NEAR(a.spin->turns, 1.5, 2e-3);
    EXPECT_TRUE(a.spin->clockwise);
    EXPECT_FALSE(a.spin->offset_mg);  // below two turns the centre stays at (0, 0)
    // 10 degrees per 20 ms: 500 degrees per second.
    EXPECT_NEAR(a.spin->peak_rev_s, 500.0 / 360, 0.02);
    EXPECT_NEAR(a.spin->mean_rev_s, 500.0 / 360, 0.02);
    ASSERT_TRUE(a.series.spin_rev_s[27]);
    EXPECT_NEAR(*a.series.spin_rev_s[27], 500.0 / 360, 0.01);
}

// Negative steps make the spin counter-clockwise and the series rates negative, while peak_rev_s
// stays a positive size.
TEST(AnalyseFlight, SpinTheOtherWayRound) {
    const FlightAnalysis a = analyse_flight(turning_flight(55, -10, 20), std::nullopt);
    ASSERT_TRUE(a.spin);
    EXPECT_FALSE(a.spin->clockwise);
    EXPECT_NEAR(a.spin->peak_rev_s, 500.0 / 360, 0.02);
    EXPECT_LT(*a.series.spin_rev_s[27], 0.0);
}

// The spin summary needs at least one full turn; 36 steps of 9° fall short.
TEST(AnalyseFlight, NoSpinBelowOneTurn) {
    // 0.9 turns: 324 degrees in 37 samples of 9 degrees.
    const FlightAnalysis a = analyse_flight(turning_flight(37, 9, 20), std::nullopt);
    EXPECT_FALSE(a.spin);
    // The rates are still there for the series.
    EXPECT_TRUE(a.series.spin_rev_s[18]);
}

// Each ring point has a sideways length of about 61 counts (14.9 mG), below the 15 mG floor, so no
// step is found from either analyse_flight or spin_steps.
TEST(AnalyseFlight, SidewaysReadingsBelowFifteenMilligaussGiveNoSteps) {
    // 61 counts (14.9 mG) sideways, turning round eight points many times.
    const std::int16_t ring[8][2] = {{61, 0}, {60, 11}, {11, 60}, {0, 61}, {-60, 11}, {-61, 0}, {0, -61}, {11, -60}};
    Flight f;
    for (int i = 0; i < 400; ++i)
        f.samples.push_back(counts(static_cast<std::uint32_t>(i) * 10, 2, 100, ring[i % 8][0], ring[i % 8][1]));
    const FlightAnalysis a = analyse_flight(f, std::nullopt);
    EXPECT_FALSE(a.spin);
    for (const auto& rate : a.series.spin_rev_s) EXPECT_FALSE(rate);
    for (const auto& step : spin_steps(f.samples, 0, 0)) EXPECT_FALSE(step);
    // One count further out (15.1 mG) they turn.
    for (Sample& s : f.samples) {
        // Adds the sign of each component, moving it one count away from zero and leaving zero
        // components at zero.
        s.by = static_cast<std::int16_t>(s.by + (s.by > 0) - (s.by < 0));
        s.bz = static_cast<std::int16_t>(s.bz + (s.bz > 0) - (s.bz < 0));
    }
    EXPECT_TRUE(analyse_flight(f, std::nullopt).spin);
}

// The sideways part is 20/√(300² + 20²), about 6.7% of the field, so steps are refused even though
// 20 mG is above the 15 mG floor.
TEST(AnalyseFlight, SidewaysShareOfTheWholeFieldMatters) {
    // 20 mG sideways next to 300 mG along the axis: under 8 percent, not usable.
    Flight f;
    for (int i = 0; i < 100; ++i) {
        const double angle = i * 0.3;
        f.samples.push_back(sample(static_cast<std::uint32_t>(i) * 20, 2, 300, 20 * std::cos(angle), 20 * std::sin(angle)));
    }
    for (const auto& step : spin_steps(f.samples, 0, 0)) EXPECT_FALSE(step);
}

TEST(AnalyseFlight, OffCentreSpinFindsItsCentre) {
    const FlightAnalysis a = analyse_flight(turning_flight(400, 12, 10, 80, 40, -25), std::nullopt);
    ASSERT_TRUE(a.spin);
    ASSERT_TRUE(a.spin->offset_mg);
    // The two refining passes move the centre from (0, 0) towards (40, -25): the first to about
    // (20.1, -12.6), the second to about (30.1, -18.9). These are the values the fit's definition
    // gives for these readings, worked out apart from this code.
    EXPECT_NEAR((*a.spin->offset_mg)[0], 30.113143839508147, 1e-9);
    EXPECT_NEAR((*a.spin->offset_mg)[1], -18.874091517727322, 1e-9);
    // 399 steps of 12° each; 12° per 10 ms is 1200° per second.
    EXPECT_NEAR(a.spin->turns, 400 * 12 / 360.0 - 12 / 360.0, 0.01);
    EXPECT_NEAR(a.spin->mean_rev_s, 1200.0 / 360, 0.02);
}

// The first sample has no step. +y to -z is -90°. -z to -y is 270° forward or 90° back, and
// folding into half a turn picks -π/2. The 0.0001 mG z component rounds to 0 counts.
TEST(AnalyseFlight, StepsFoldIntoHalfATurn) {
    Flight f;
    // From +y to -z by way of the short side: a quarter turn backwards, not three forwards.
    f.samples = {sample(0, 2, 0, 100, 0), sample(10, 2, 0, 0, -100), sample(20, 2, 0, -100, 0.0001)};
    const auto steps = spin_steps(f.samples, 0, 0);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_FALSE(steps[0]);
    EXPECT_NEAR(*steps[1], -std::numbers::pi / 2, 1e-12);
    EXPECT_NEAR(*steps[2], -std::numbers::pi / 2, 1e-12);
}

// With ±0.25 s windows and 0.6 s between samples, each window holds only the step ending at its
// own sample. Its 0.6 s duration gives (30/360)/0.6, about 0.139 rev/s.
TEST(AnalyseFlight, SamplesFarApartEachNeedTheirOwnStep) {
    // 0.6 s apart: each window holds one step, whose own 0.6 s duration counts.
    const FlightAnalysis a = analyse_flight(turning_flight(30, 30, 600), std::nullopt);
    ASSERT_TRUE(a.spin);
    EXPECT_FALSE(a.series.spin_rev_s[0]);
    for (std::size_t i = 1; i < 30; ++i) {
        ASSERT_TRUE(a.series.spin_rev_s[i]);
        EXPECT_NEAR(*a.series.spin_rev_s[i], (30.0 / 360) / 0.6, 0.002);
    }
}

// Every step has zero duration, so no window exceeds 0.02 s and no rate is given. Turns still add
// up to 4999 × 10° and the peak and mean are 0.
TEST(AnalyseFlight, EqualTimesGiveNoRateOfTheirOwn) {
    // Every sample at one time: no step has a duration, so no window spans more than 0.02 s.
    const FlightAnalysis a = analyse_flight(turning_flight(5000, 10, 0), std::nullopt);
    ASSERT_TRUE(a.spin);
    EXPECT_NEAR(a.spin->turns, 5000 * 10 / 360.0 - 10 / 360.0, 0.05);
    for (const auto& rate : a.series.spin_rev_s) EXPECT_FALSE(rate);
    EXPECT_EQ(a.spin->peak_rev_s, 0.0);
    EXPECT_EQ(a.spin->mean_rev_s, 0.0);
}

// The rate at each sample summed directly over its window, as the definition reads.
std::vector<std::optional<double>> direct_rates(const std::vector<double>& t, const std::vector<std::optional<double>>& steps) {
    std::vector<std::optional<double>> rates(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        double d = 0, s = 0;
        for (std::size_t j = 1; j < t.size(); ++j) {
            if (!steps[j] || t[j] < t[i] - 0.25 || t[j] > t[i] + 0.25) continue;
            d += t[j] - t[j - 1];
            s += *steps[j];
        }
        if (d > 0.02) rates[i] = s / (2 * std::numbers::pi) / d;
    }
    return rates;
}

TEST(AnalyseFlight, SlidingWindowAgreesWithTheDirectSum) {
    // Irregular times (bursts sharing one time, gaps longer than the window), wobbling turns,
    // readings dropping out: the running window must give the rates the direct sums give.
    std::uint32_t seed = 7;
    // Xorshift generator with a fixed seed, so the flight is the same on every run.
    auto next = [&] {
        seed ^= seed << 13;
        seed ^= seed >> 17;
        seed ^= seed << 5;
        return seed;
    };
    Flight f;
    std::uint32_t t = 0;
    double angle = 0;
    for (int i = 0; i < 3000; ++i) {
        const std::uint32_t r = next();
        // One in ten steps adds no time, making bursts at one time. Some add 700 ms, more than the
        // ±0.25 s window, and the rest add 0 to 39 ms.
        t += (r % 10 == 0) ? 0 : (r % 97 == 0) ? 700 : r % 40;
        // Each step turns by -0.2 to +0.79 rad, so the field mostly advances but sometimes goes
        // back.
        angle += ((r >> 8) % 100) / 100.0 - 0.2;
        Sample s = sample(t, 2, 50, 90 * std::cos(angle), 90 * std::sin(angle));
        // About one reading in 23 is marked invalid, so some steps are missing.
        s.valid = (r >> 20) % 23 != 0;
        f.samples.push_back(s);
    }
    const FlightAnalysis a = analyse_flight(f, std::nullopt);
    // Uses the same centre the analysis found, if any, so the reference sums the same steps the
    // analysis used.
    const auto steps = spin_steps(f.samples, a.spin && a.spin->offset_mg ? (*a.spin->offset_mg)[0] : 0,
                                  a.spin && a.spin->offset_mg ? (*a.spin->offset_mg)[1] : 0);
    const auto expected = direct_rates(a.series.t_s, steps);
    ASSERT_EQ(a.series.spin_rev_s.size(), expected.size());
    int with_rate = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(a.series.spin_rev_s[i].has_value(), expected[i].has_value()) << i;
        if (!expected[i]) continue;
        ++with_rate;
        // Tolerance is relative for rates above 1 and absolute below.
        EXPECT_NEAR(*a.series.spin_rev_s[i], *expected[i], 1e-9 * std::max(1.0, std::fabs(*expected[i]))) << i;
    }
    // Ensures most of the 3000 samples actually had a rate to compare.
    EXPECT_GT(with_rate, 2000);
}

TEST(AnalyseFlight, MeanSpinLeavesOutSlowRates) {
    // Turning fast, then nearly still: the still part (below 0.2 rev/s) does not dilute the mean.
    Flight f = turning_flight(200, 18, 20);  // 2.5 rev/s
    const double last = 199 * 18 * std::numbers::pi / 180;
    for (int i = 1; i <= 200; ++i) {
        // 0.001 rad per 20 ms is about 0.008 rev/s, well under the 0.2 rev/s cut.
        const double angle = last + i * 0.001;
        f.samples.push_back(sample(199 * 20 + static_cast<std::uint32_t>(i) * 20, 2, 80, 100 * std::cos(angle),
                                   100 * std::sin(angle)));
    }
    const FlightAnalysis a = analyse_flight(f, std::nullopt);
    ASSERT_TRUE(a.spin);
    // Counting the still half would bring the mean near 1.2; only the ramp between the parts
    // pulls it a little below 2.5.
    EXPECT_GT(a.spin->mean_rev_s, 2.3);
    EXPECT_LT(a.spin->mean_rev_s, 2.5);
    EXPECT_NEAR(a.spin->peak_rev_s, 2.5, 0.05);
}

// The fire record's spin rate is the series rate at the firing sample's own index.
TEST(AnalyseFlight, FiringRecordTakesTheSpinRate) {
    Flight f = turning_flight(100, 10, 20);
    f.samples[60].state = 3;
    const FlightAnalysis a = analyse_flight(f, std::nullopt);
    ASSERT_TRUE(a.fire && a.fire->spin_rev_s);
    EXPECT_EQ(*a.fire->spin_rev_s, *a.series.spin_rev_s[60]);
}

// outline_flight must give the same samples, duration, fired and ended_in as the full analysis.
// The cases cover an empty flight, a header alone, no header, samples before the header, times
// near the top of the uint32 range and a long decoded flight. Durations are compared bit for bit,
// so even 0.0 against -0.0 would fail.
TEST(OutlineFlight, TheFourValuesOfTheWholeAnalysis) {
    auto flight_of = [](std::optional<std::uint32_t> header_ms, std::vector<Sample> samples) {
        Flight f;
        if (header_ms) {
            LogHeader h;
            h.t_ms = *header_ms;
            f.header = h;
        }
        f.samples = std::move(samples);
        return f;
    };
    Sample out = sample(3000, 0, 100, 0, 0, false);
    Sample lockout = sample(2500, 4, 100, 0, 0);
    std::vector<Flight> flights = {
        Flight{},
        flight_of(1000, {}),
        flight_of(std::nullopt, {sample(1000, 1, 100, 0, 0), sample(3000, 2, 100, 0, 0)}),
        flight_of(1000, {sample(1500, 1, 100, 0, 0), sample(2000, 3, 100, 0, 0), lockout, out}),
        flight_of(1000, {sample(1500, 2, 100, 0, 0), lockout, out}),
        flight_of(1000, {out, out}),
        flight_of(5000, {sample(1000, 1, 100, 0, 0), sample(2000, 2, 100, 0, 0)}),  // before the header
        flight_of(4294967000u, {sample(4294967295u, 1, 100, 0, 0)}),
    };
    // A long flight decoded from the shared test records, as used by the tests below.
    const auto records = test::flight_records({1000, 100003, 2});
    flights.push_back(decode_flights(records).at(0));
    for (std::size_t i = 0; i < flights.size(); ++i) {
        SCOPED_TRACE(i);
        const FlightOutline outline = outline_flight(flights[i]);
        const FlightAnalysis analysis = analyse_flight(flights[i], std::nullopt);
        EXPECT_EQ(outline.samples, analysis.samples);
        EXPECT_EQ(std::bit_cast<std::uint64_t>(outline.duration_s), std::bit_cast<std::uint64_t>(analysis.duration_s));
        EXPECT_EQ(outline.fired, analysis.fired);
        EXPECT_EQ(outline.ended_in, analysis.ended_in);
    }
}

TEST(AnalyseFlight, ALongFlightsValuesAreEachSamplesOwnWhereverTheWorkIsSplit) {
    // The per-sample values and the rotation steps of a long flight are worked out in stretches
    // on several workers: every entry must be what the sample (and the one before, for a step)
    // gives on its own.
    const auto records = test::flight_records({1000, 100003, 2});
    const Flight flight = decode_flights(records).at(0);
    const FlightAnalysis whole = analyse_flight(flight, std::nullopt);
    // A fixed off-centre point, passed both to the whole-flight call and to each pair below, so
    // their steps must agree exactly.
    const auto steps = spin_steps(flight.samples, 12.5, -7.25);
    ASSERT_EQ(whole.series.t_s.size(), flight.samples.size());
    auto same = [](std::optional<double> a, std::optional<double> b) {
        // Compares presence and exact bit patterns, not a tolerance.
        return a.has_value() == b.has_value() && (!a || std::bit_cast<std::uint64_t>(*a) == std::bit_cast<std::uint64_t>(*b));
    };
    std::size_t differing = 0;
    for (std::size_t i = 0; i < flight.samples.size(); ++i) {
        Flight one;
        one.header = flight.header;
        one.samples = {flight.samples[i]};
        const FlightSeries& own = analyse_flight(one, std::nullopt).series;
        const FlightSeries& s = whole.series;
        const bool equal = same(own.t_s[0], s.t_s[i]) && same(own.axial[0], s.axial[i]) &&
                           same(own.angle_deg[0], s.angle_deg[i]) && same(own.magnitude_mg[0], s.magnitude_mg[i]) &&
                           same(own.bank_v[0], s.bank_v[i]) && same(own.battery_v[0], s.battery_v[i]) &&
                           same(own.match_v[0], s.match_v[i]) && own.state[0] == s.state[i];
        // A step depends on the sample before it, so each one is recomputed from that pair; the
        // first sample is taken alone and its step is the last entry.
        const auto pair = i == 0 ? std::vector<Sample>{flight.samples[0]}
                                 : std::vector<Sample>{flight.samples[i - 1], flight.samples[i]};
        const bool step_equal = same(spin_steps(pair, 12.5, -7.25).back(), steps[i]);
        if (!equal || !step_equal) ++differing;
    }
    EXPECT_EQ(differing, 0u);
}

// Events are written with their time, state name and text, and absent pad, fire and spin members
// are written as null. Whole numbers are written with ".0". Writing spin twice produces two "spin"
// keys, so the writer does not merge them.
TEST(AnalysisJson, MembersAndEvents) {
    Flight f = tilt_flight(pad_half, fire_fifth);
    const FlightAnalysis a = analyse_flight(f, 90.0);
    JsonWriter out;
    out.begin_object().key("events").begin_array();
    for (const auto& e : a.events) write_flight_event(out, e);
    out.end_array();
    write_pad_member(out, std::nullopt);
    write_fire_member(out, std::nullopt);
    write_spin_member(out, std::nullopt);
    out.end_object();
    EXPECT_EQ(out.text(),
              R"({"events":[{"t_s":0.0,"state":"qualify","text":"Jumper fitted"},)"
              R"({"t_s":2.0,"state":"armed","text":"Armed, bank charging"},{"t_s":4.0,"state":"firing","text":"Fired"}],)"
              R"("pad":null,"fire":null,"spin":null})");

    JsonWriter pad;
    pad.begin_object();
    write_pad_member(pad, PadReading{510.5, 0.5, -30.0});
    // FireRecord fields in the order the output shows: t_s, axial, angle_deg, bank_v, match_v,
    // tilt_min_deg, tilt_max_deg, tilt_deg, spin_rev_s.
    write_fire_member(pad, FireRecord{4.0, 0.25, std::nullopt, 11.8, 7.7, 1.5, std::nullopt, 2.0, -1.25});
    write_spin_member(pad, SpinSummary{2.5, 2.25, 3.0, true, std::array<double, 2>{1.5, -2.0}});
    write_spin_member(pad, SpinSummary{1.0, 0.0, 1.0, false, std::nullopt});
    pad.end_object();
    EXPECT_EQ(pad.text(),
              R"({"pad":{"magnitude_mg":510.5,"axial":0.5,"dip_deg":-30.0},)"
              R"("fire":{"t_s":4.0,"axial":0.25,"angle_deg":null,"bank_v":11.8,"match_v":7.7,"tilt_min_deg":1.5,)"
              R"("tilt_max_deg":null,"tilt_deg":2.0,"spin_rev_s":-1.25},)"
              R"("spin":{"peak_rev_s":2.5,"mean_rev_s":2.25,"turns":3.0,"clockwise":true,"offset_mg":[1.5,-2.0]},)"
              R"("spin":{"peak_rev_s":1.0,"mean_rev_s":0.0,"turns":1.0,"clockwise":false,"offset_mg":null}})");
}

TEST(AnalysisJson, SeriesColumnsInOrder) {
    Flight f;
    Sample a = counts(0, 2, 0, 0, 100);
    a.bank = 12000;
    a.battery = 74;
    a.match = 5;
    Sample b = a;
    b.t_ms = 500;
    b.valid = false;
    b.state = 3;
    f.samples = {a, b};
    // 0, 0, 100 counts give axial 0, angle 90° and 24.4140625 mG. The invalid second sample gives
    // nulls for those, but its supplies and state are still written, and two samples give no spin
    // rates.
    const FlightAnalysis an = analyse_flight(f, std::nullopt);
    JsonWriter out;
    out.begin_object();
    write_series_member(out, an.series);
    out.end_object();
    EXPECT_EQ(out.text(),
              R"({"series":{"t_s":[0.0,0.5],"axial":[0.0,null],"angle_deg":[90.0,null],"magnitude_mg":[24.4140625,null],)"
              R"("spin_rev_s":[null,null],"bank_v":[12.0,12.0],"battery_v":[7.4,7.4],"match_v":[0.5,0.5],"state":[2,3]}})");
}

// Even an empty flight writes all nine columns in their fixed order.
TEST(AnalysisJson, EmptySeriesHasNineEmptyColumns) {
    JsonWriter out;
    out.begin_object();
    write_series_member(out, analyse_flight(Flight{}, std::nullopt).series);
    out.end_object();
    EXPECT_EQ(out.text(),
              R"({"series":{"t_s":[],"axial":[],"angle_deg":[],"magnitude_mg":[],"spin_rev_s":[],"bank_v":[],)"
              R"("battery_v":[],"match_v":[],"state":[]}})");
}

TEST(AnalysisJson, ALongSeriesIsWrittenInPiecesInOrder) {
    // Long enough for many pieces on several threads; some values are missing (nulls).
    const std::vector<RawRecord> records = test::flight_records({1000, 100003, 2});
    const std::vector<Flight> flights = decode_flights(records);
    ASSERT_EQ(flights.size(), 1u);
    FlightAnalysis an = analyse_flight(flights[0], 30.0);
    ASSERT_EQ(an.series.t_s.size(), 100003u);

    // The same members written one value at a time.
    JsonWriter expected;
    expected.begin_object().key("series").begin_object();
    auto column = [&](std::string_view name, const auto& values) {
        expected.key(name).begin_array();
        for (const auto& v : values) expected.value(v);
        expected.end_array();
    };
    column("t_s", an.series.t_s);
    column("axial", an.series.axial);
    column("angle_deg", an.series.angle_deg);
    column("magnitude_mg", an.series.magnitude_mg);
    column("spin_rev_s", an.series.spin_rev_s);
    column("bank_v", an.series.bank_v);
    column("battery_v", an.series.battery_v);
    column("match_v", an.series.match_v);
    column("state", an.series.state);
    expected.end_object().end_object();
    // Makes sure the expected text holds nulls, so missing values are exercised.
    ASSERT_NE(expected.text().find("null"), std::string::npos);

    JsonWriter kept;
    kept.begin_object();
    write_series_member(kept, an.series);
    kept.end_object();
    // The strings are compared with EXPECT_TRUE so a failure does not print two very long texts.
    EXPECT_TRUE(kept.text() == expected.text());
    // Writing from a const series leaves it intact.
    EXPECT_EQ(an.series.axial.size(), 100003u);

    // Written from a series that is used up: the same text, and every column let go.
    JsonWriter used;
    used.begin_object();
    // The rvalue overload must give the same text and leave the columns empty.
    write_series_member(used, std::move(an.series));
    used.end_object();
    EXPECT_TRUE(used.text() == expected.text());
    EXPECT_TRUE(an.series.t_s.empty() && an.series.axial.empty() && an.series.state.empty());
}

}  // namespace
}  // namespace skyvane

/*
 * Tests fit_calibration, which turns a list of field readings in mG into progress: the reading
 * count, six sides reached, an optional fit (bias, field and scatter), a ready flag and a text
 * naming what is still missing. Readings are built on known spheres (a Fibonacci lattice, two
 * symmetric shells, or integer points lying exactly on a sphere), so the expected centre and
 * radius are exact. The tests cover the thresholds one at a time: 8 readings for a fit, 60 for
 * ready, the 45° side bound, the field range, 5% scatter and a 4000 mG bias per axis. Further
 * tests check the JSON output, bit-identical repeats and the rounding of bias to counts.
 */
#include "board/calibration.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json_writer.hpp"

namespace skyvane {
namespace {

using Vec = std::array<double, 3>;

// `count` directions spread evenly over the unit sphere (a Fibonacci lattice).
std::vector<Vec> spread_directions(int count) {
    std::vector<Vec> out;
    // About 2.39996 rad. Stepping the azimuth by this angle keeps successive points from lining up
    // in rows.
    const double golden_angle = std::numbers::pi * (3.0 - std::sqrt(5.0));
    for (int i = 0; i < count; ++i) {
        // z runs evenly from 1 - 1/count down to -1 + 1/count. For example, count 2 gives z = 0.5
        // and z = -0.5, so no point sits exactly on a pole.
        const double z = 1.0 - 2.0 * (i + 0.5) / count;
        // The radius of the circle of latitude at this z, which keeps each direction a unit
        // vector.
        const double ring = std::sqrt(1.0 - z * z);
        const double phi = golden_angle * i;
        out.push_back({ring * std::cos(phi), ring * std::sin(phi), z});
    }
    return out;
}

std::vector<FieldReading> on_sphere(const std::vector<Vec>& directions, Vec centre, double radius) {
    std::vector<FieldReading> out;
    for (const Vec& d : directions)
        out.push_back({centre[0] + radius * d[0], centre[1] + radius * d[1], centre[2] + radius * d[2]});
    return out;
}

std::vector<FieldReading> sphere_readings(int count, Vec centre, double radius) {
    return on_sphere(spread_directions(count), centre, radius);
}

// Readings in opposite pairs about `centre`, the pairs alternately on two shells of radius
// inner and outer: the fit's centre is `centre`, its field sqrt of the mean squared radius.
std::vector<FieldReading> two_shell_readings(int pairs, Vec centre, double inner, double outer) {
    std::vector<FieldReading> out;
    const auto directions = spread_directions(pairs);
    for (int k = 0; k < pairs; ++k) {
        // Even k takes the outer shell and odd k the inner one. Each direction is paired with its
        // opposite, so the shells balance about `centre`.
        const double r = k % 2 == 0 ? outer : inner;
        const Vec& d = directions[k];
        out.push_back({centre[0] + r * d[0], centre[1] + r * d[1], centre[2] + r * d[2]});
        out.push_back({centre[0] - r * d[0], centre[1] - r * d[1], centre[2] - r * d[2]});
    }
    return out;
}

std::string progress_json(const CalibrationProgress& progress) {
    JsonWriter writer;
    serialize_calibration_progress(progress, writer);
    return writer.take();
}

std::array<bool, 6> sides_reached(const std::vector<Vec>& directions) {
    // Index 2*axis is the positive end of that axis and 2*axis + 1 is the negative end. With the
    // side_names order, this gives x+ Nose, x- Tail, y+ Left edge, y- Right edge, z+ Back and z-
    // Front.
    std::array<bool, 6> sides{};
    for (const Vec& d : directions)
        for (int axis = 0; axis < 3; ++axis) {
            // Directions within 1e-6 of the 45° bound are rejected. Otherwise the small error in
            // the fitted centre could move a reading across the bound and make the expectation
            // wrong.
            EXPECT_GT(std::fabs(std::fabs(d[axis]) - std::numbers::sqrt2 / 2), 1e-6) << "too close to the bound";
            // A side counts once any reading lies within 45° of its axis end, with the bound
            // itself included.
            if (d[axis] >= std::numbers::sqrt2 / 2) sides[2 * axis] = true;
            if (d[axis] <= -std::numbers::sqrt2 / 2) sides[2 * axis + 1] = true;
        }
    return sides;
}

const std::string keep_turning_0 = "Keep turning the board: 0 of 60 readings so far.";
const std::string one_plane = "The readings so far all lie in one plane. Turn the board over, as well as round.";
const std::string too_strong =
    "The board's own field comes out at more than 4 gauss, which is more than the board will store. Something "
    "strongly magnetic is fixed to it.";
// With no fit, the test expects no side to count as reached.
constexpr std::array<bool, 6> all_false{};
constexpr std::array<bool, 6> all_true{true, true, true, true, true, true};

TEST(CalibrationFit, NoReadingsIsTheStartingProgress) {
    const CalibrationProgress progress = fit_calibration({});
    EXPECT_FALSE(progress.fit);
    EXPECT_FALSE(progress.ready);
    EXPECT_EQ(progress.missing, keep_turning_0);
    // The empty list yields no fit and the fixed starting JSON. It must be byte-for-byte the same
    // as the probe's start reply.
    EXPECT_EQ(progress_json(progress),
              R"({"readings":0,"wanted":60,"sides":[false,false,false,false,false,false],)"
              R"("side_names":["Nose","Tail","Left edge","Right edge","Back","Front"],"fit":null,)"
              R"("ready":false,"missing":"Keep turning the board: 0 of 60 readings so far."})");
}

TEST(CalibrationFit, SevenReadingsAreTooFewEightGiveAFit) {
    const Vec centre{100, -50, 30};
    const auto seven = sphere_readings(7, centre, 500);
    // Seven readings are one short of a fit, so no side is reported even though the directions
    // cover several.
    const CalibrationProgress few = fit_calibration(seven);
    EXPECT_EQ(few.readings, 7u);
    EXPECT_FALSE(few.fit);
    EXPECT_EQ(few.sides, all_false);
    EXPECT_EQ(few.missing, "Keep turning the board: 7 of 60 readings so far.");

    const auto directions = spread_directions(8);
    // Eight points exactly on the sphere are enough to recover the centre and radius to within
    // 1e-6, with zero scatter.
    const CalibrationProgress eight = fit_calibration(on_sphere(directions, centre, 500));
    ASSERT_TRUE(eight.fit);
    EXPECT_NEAR(eight.fit->bias_mg[0], 100, 1e-6);
    EXPECT_NEAR(eight.fit->bias_mg[1], -50, 1e-6);
    EXPECT_NEAR(eight.fit->bias_mg[2], 30, 1e-6);
    EXPECT_NEAR(eight.fit->field_mg, 500, 1e-6);
    EXPECT_NEAR(eight.fit->scatter_mg, 0, 1e-6);
    EXPECT_EQ(eight.sides, sides_reached(directions));
    EXPECT_NE(eight.sides, all_false);
    // There is a fit, but with fewer than 60 readings it is not ready, and the count message still
    // leads.
    EXPECT_FALSE(eight.ready);
    EXPECT_EQ(eight.missing, "Keep turning the board: 8 of 60 readings so far.");
}

TEST(CalibrationFit, FiftyNineReadingsWaitSixtyAreReady) {
    const Vec centre{100, -50, 30};
    const auto directions = spread_directions(59);
    const CalibrationProgress almost = fit_calibration(on_sphere(directions, centre, 500));
    ASSERT_TRUE(almost.fit);
    EXPECT_NEAR(almost.fit->bias_mg[0], 100, 1e-6);
    EXPECT_NEAR(almost.fit->bias_mg[1], -50, 1e-6);
    EXPECT_NEAR(almost.fit->bias_mg[2], 30, 1e-6);
    EXPECT_NEAR(almost.fit->field_mg, 500, 1e-6);
    EXPECT_EQ(almost.sides, sides_reached(directions));
    EXPECT_FALSE(almost.ready);
    EXPECT_EQ(almost.missing, "Keep turning the board: 59 of 60 readings so far.");

    // At 60 readings on a sphere, every side is reached and the missing text becomes empty.
    const CalibrationProgress ready = fit_calibration(sphere_readings(60, centre, 500));
    ASSERT_TRUE(ready.fit);
    EXPECT_TRUE(ready.ready);
    EXPECT_EQ(ready.missing, "");
    EXPECT_EQ(ready.sides, all_true);
    EXPECT_EQ(ready.readings, 60u);
    EXPECT_NEAR(ready.fit->bias_mg[0], 100, 1e-6);
    EXPECT_NEAR(ready.fit->field_mg, 500, 1e-6);

    const auto json = nlohmann::json::parse(progress_json(ready));
    EXPECT_EQ(json["ready"], true);
    EXPECT_EQ(json["missing"], "");
    // The fit object has exactly three members: bias_mg, field_mg and scatter_mg.
    EXPECT_EQ(json["fit"].size(), 3u);
    EXPECT_EQ(json["fit"]["bias_mg"].size(), 3u);
    EXPECT_DOUBLE_EQ(json["fit"]["field_mg"].get<double>(), ready.fit->field_mg);
    EXPECT_EQ(json["fit"].begin().key(), "bias_mg");  // declared order, not sorted
}

TEST(CalibrationFit, ReadingsInOnePlaneDefineNoSphere) {
    std::vector<FieldReading> flat;
    // All readings share z = 30, so they lie in one plane and cannot fix a sphere.
    for (const Vec& d : spread_directions(60)) flat.push_back({500 * d[0], 500 * d[1], 30});
    const CalibrationProgress many = fit_calibration(flat);
    EXPECT_FALSE(many.fit);
    EXPECT_EQ(many.sides, all_false);
    EXPECT_EQ(many.missing, one_plane);

    // With only 30 of them, the count message is given instead of the plane message.
    flat.resize(30);
    const CalibrationProgress few = fit_calibration(flat);
    EXPECT_FALSE(few.fit);
    EXPECT_EQ(few.missing, "Keep turning the board: 30 of 60 readings so far.");

    // Every reading the same: no spread at all.
    const std::vector<FieldReading> still(80, FieldReading{12.5, -3, 400});
    EXPECT_EQ(fit_calibration(still).missing, one_plane);
}

TEST(CalibrationFit, MissingSidesAreNamedInTableOrder) {
    std::vector<Vec> directions;
    for (const Vec& d : spread_directions(140))
        if (d[1] < 0.69 && d[2] > -0.69) directions.push_back(d);
    ASSERT_GE(directions.size(), 60u);
    const CalibrationProgress progress = fit_calibration(on_sphere(directions, {20, 40, -60}, 450));
    ASSERT_TRUE(progress.fit);
    EXPECT_FALSE(progress.ready);
    // Missing sides are listed in table order (index 2 before index 5), separated by commas and
    // ending with a full stop.
    EXPECT_EQ(progress.missing, "Still to point at the ground: Left edge, Front.");
    EXPECT_EQ(progress.sides, (std::array<bool, 6>{true, true, false, true, true, false}));
}

// Opposite pairs about the origin keep the fitted centre exactly at the origin, so a
// reading's direction is its own coordinates over its length.
std::vector<FieldReading> symmetric_with(FieldReading probe) {
    const std::vector<FieldReading> base{{0.5, 1.3, 0.2}, {0.3, -0.4, 1.3}, {0.2, 0.9, -1.0}, {-0.4, 0.1, 1.2}};
    std::vector<FieldReading> out;
    for (const auto& p : base) {
        out.push_back(p);
        out.push_back({-p[0], -p[1], -p[2]});
    }
    out.push_back(probe);
    out.push_back({-probe[0], -probe[1], -probe[2]});
    return out;
}

// A y such that 1 / |(1, y, 0)| is exactly `target`.
double y_for_axial(double target) {
    double y = 1.0;
    for (int step = 0; step < 200000; ++step) {
        const double ratio = 1.0 / std::sqrt(1.0 + y * y);
        if (ratio == target) return y;
        y = ratio > target ? std::nextafter(y, 2.0) : std::nextafter(y, 0.0);
    }
    // After 200000 steps without an exact hit, the test fails rather than go on with a wrong y.
    ADD_FAILURE() << "no y found";
    return 1.0;
}

TEST(CalibrationFit, FortyFiveDegreesIsIncluded) {
    // The bound is pinned by its exact bit pattern, so the test probes the comparison at that
    // value and at the double just below it.
    const double bound = std::bit_cast<double>(std::uint64_t{0x3FE6A09E667F3BCD});
    ASSERT_NE(1.0 / std::sqrt(2.0), bound);

    // The probe (1, y, 0) has an x direction component equal to the bound. It reaches Nose, and
    // its opposite, (-1, -y, 0), reaches Tail.
    const CalibrationProgress at = fit_calibration(symmetric_with({1.0, y_for_axial(bound), 0.0}));
    ASSERT_TRUE(at.fit);
    EXPECT_EQ(at.fit->bias_mg, (std::array<double, 3>{0.0, 0.0, 0.0}));
    EXPECT_TRUE(at.sides[0]);  // Nose
    EXPECT_TRUE(at.sides[1]);  // Tail, its opposite

    // One double below the bound leaves both Nose and Tail unreached. This shows the bound is
    // inclusive.
    const double just_below = std::nextafter(bound, 0.0);
    const CalibrationProgress below = fit_calibration(symmetric_with({1.0, y_for_axial(just_below), 0.0}));
    ASSERT_TRUE(below.fit);
    EXPECT_FALSE(below.sides[0]);
    EXPECT_FALSE(below.sides[1]);
}

// Readings with integer coordinates exactly on a sphere about the origin, covering every side.
std::vector<FieldReading> lattice_sphere(const std::vector<Vec>& bases, double scale) {
    // Each base goes through all 6 orders of its coordinates and all 8 sign patterns, giving 48
    // points per base. All of them lie at a distance of scale times the base's length.
    std::vector<FieldReading> out;
    for (const Vec& base : bases) {
        const int order[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
        for (const auto& o : order)
            for (int signs = 0; signs < 8; ++signs) {
                FieldReading p;
                for (int axis = 0; axis < 3; ++axis)
                    p[axis] = scale * base[o[axis]] * ((signs >> axis) & 1 ? -1.0 : 1.0);
                out.push_back(p);
            }
    }
    return out;
}

TEST(CalibrationFit, FieldStrengthBounds) {
    // Integer points exactly on the sphere: 3^2+4^2 = 5^2, 1+4+4 = 3^2, 4+100+121 = 15^2, 144+225+256 = 25^2.
    auto ready_at = [](const std::vector<FieldReading>& readings) {
        const CalibrationProgress progress = fit_calibration(readings);
        EXPECT_TRUE(progress.fit);
        return progress;
    };

    // 30*5, 50*3 and 10*15 all equal 150, so these 144 readings lie exactly on a 150 mG sphere.
    std::vector<FieldReading> r150 = lattice_sphere({{3, 4, 0}}, 30);
    for (const auto& p : lattice_sphere({{1, 2, 2}}, 50)) r150.push_back(p);
    for (const auto& p : lattice_sphere({{2, 10, 11}}, 10)) r150.push_back(p);
    const CalibrationProgress at150 = ready_at(r150);
    // A field of exactly 150 mG is accepted, so the lower bound is inclusive.
    EXPECT_EQ(at150.missing, "") << at150.fit->field_mg;

    // 160*5 and 32*25 both equal 800, so the upper bound of 800 mG is accepted too.
    std::vector<FieldReading> r800 = lattice_sphere({{3, 4, 0}}, 160);
    for (const auto& p : lattice_sphere({{12, 15, 16}}, 32)) r800.push_back(p);
    const CalibrationProgress at800 = ready_at(r800);
    EXPECT_EQ(at800.missing, "") << at800.fit->field_mg;

    const auto field_text = [](const char* reads) {
        // The refusal prints the fitted field rounded to whole mG.
        return std::string("The field here reads ") + reads +
               " mG, and the Earth's is 220 to 670 mG: something magnetic is close by. Move away from steel, "
               "magnets, loudspeakers and the computer, then start again.";
    };
    // A 120 mG sphere reaches every side but is still refused for its field. The field check is
    // separate from coverage.
    const CalibrationProgress weak = ready_at(sphere_readings(80, {10, 20, 30}, 120));
    EXPECT_EQ(weak.missing, field_text("120"));
    EXPECT_EQ(weak.sides, all_true);
    EXPECT_FALSE(weak.ready);

    const CalibrationProgress strong = ready_at(sphere_readings(80, {10, 20, 30}, 800.5));
    EXPECT_GT(strong.fit->field_mg, 800.0);
    EXPECT_FALSE(strong.ready);
    // 800.5 is a tie: {:.0} writes the even neighbour unless the fit lands a hair above it.
    EXPECT_TRUE(strong.missing == field_text("800") || strong.missing == field_text("801")) << strong.missing;

    // 149.99 mG is refused even though it prints as 150. The range check uses the unrounded field.
    const CalibrationProgress just_under = ready_at(sphere_readings(80, {10, 20, 30}, 149.99));
    EXPECT_EQ(just_under.missing, field_text("150"));
}

// Inner and outer shell radii whose two-shell fit has the field and scatter asked for.
std::pair<double, double> shells_for(double field, double scatter) {
    // field^2 = R^2 + d^2 and scatter^2 = (R - field)^2 + d^2; solve for d by bisection.
    double low = 0, high = scatter;
    for (int i = 0; i < 200; ++i) {
        const double d = (low + high) / 2;
        const double r = std::sqrt(field * field - d * d);
        const double s = std::sqrt((r - field) * (r - field) + d * d);
        (s < scatter ? low : high) = d;
    }
    const double d = (low + high) / 2;
    const double r = std::sqrt(field * field - d * d);
    return {r - d, r + d};
}

TEST(CalibrationFit, ScatterBeyondFivePercentIsRefused) {
    const Vec centre{-120, 35, 60};
    struct Case {
        double scatter;
        const char* missing;
    };
    // 30 / 500 gives 6%. 25.001 prints as 25 mG and 5% but is still refused, while 24.999 passes,
    // so anything over 5% of the field is refused.
    const Case cases[] = {
        {30.0,
         "The readings do not agree with each other: they lie 30 mG from one sphere, 6% of the field. Something "
         "magnetic moved near the board, or the board was carried to where the field is different. Keep it in one "
         "place, away from steel, and start again."},
        {25.001,
         "The readings do not agree with each other: they lie 25 mG from one sphere, 5% of the field. Something "
         "magnetic moved near the board, or the board was carried to where the field is different. Keep it in one "
         "place, away from steel, and start again."},
        {24.999, ""},
        {0.5, ""},
    };
    for (const auto& c : cases) {
        const auto [inner, outer] = shells_for(500, c.scatter);
        const CalibrationProgress progress = fit_calibration(two_shell_readings(40, centre, inner, outer));
        ASSERT_TRUE(progress.fit);
        EXPECT_NEAR(progress.fit->field_mg, 500, 1e-6) << c.scatter;
        EXPECT_NEAR(progress.fit->scatter_mg, c.scatter, 1e-6) << c.scatter;
        EXPECT_NEAR(progress.fit->bias_mg[0], centre[0], 1e-6) << c.scatter;
        EXPECT_EQ(progress.missing, c.missing) << c.scatter;
        EXPECT_EQ(progress.sides, all_true);
    }
}

TEST(CalibrationFit, BiasBeyondFourGaussIsRefused) {
    struct Case {
        Vec centre;
        bool ready;
    };
    const Case cases[] = {
        {{4000, 0, 0}, true},     {{-4000, 0, 0}, true},  {{4000.1, 0, 0}, false},
        {{0, -4000.1, 0}, false}, {{0, 0, 4000.1}, false}, {{4000, -4000, 4000}, true},
    };
    for (const auto& c : cases) {
        const CalibrationProgress progress = fit_calibration(sphere_readings(80, c.centre, 500));
        ASSERT_TRUE(progress.fit);
        EXPECT_EQ(progress.ready, c.ready) << c.centre[0] << " " << c.centre[1] << " " << c.centre[2];
        EXPECT_EQ(progress.missing, c.ready ? "" : too_strong);
        EXPECT_EQ(progress.sides, all_true);
    }
}

TEST(CalibrationFit, SameReadingsGiveTheSameNumbers) {
    // 3000 readings are enough to give every side and a ready fit.
    auto readings = sphere_readings(3000, {123.456, -654.321, 42.4242}, 487.5);
    // A little scatter, deterministic.
    std::uint32_t state = 12345;
    for (auto& p : readings)
        for (double& c : p) {
            // A fixed linear congruential sequence adds noise to each coordinate. state / 2^32
            // lies in [0, 1), so the shift lies in [-1.5, 1.5).
            state = state * 1664525u + 1013904223u;
            c += (static_cast<double>(state) / 4294967296.0 - 0.5) * 3.0;
        }
    const CalibrationProgress first = fit_calibration(readings);
    const CalibrationProgress second = fit_calibration(readings);
    ASSERT_TRUE(first.fit && second.fit);
    for (int axis = 0; axis < 3; ++axis)
        EXPECT_EQ(std::bit_cast<std::uint64_t>(first.fit->bias_mg[axis]),
                  std::bit_cast<std::uint64_t>(second.fit->bias_mg[axis]));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(first.fit->field_mg), std::bit_cast<std::uint64_t>(second.fit->field_mg));
    EXPECT_EQ(std::bit_cast<std::uint64_t>(first.fit->scatter_mg),
              std::bit_cast<std::uint64_t>(second.fit->scatter_mg));
    EXPECT_EQ(progress_json(first), progress_json(second));
    EXPECT_TRUE(first.ready);
    // With about ±1.5 mG of noise, the fitted field still lands within 0.1 mG of 487.5.
    EXPECT_NEAR(first.fit->field_mg, 487.5, 0.1);
}

TEST(CalibrationFit, BiasCountsRoundHalvesAwayFromZero) {
    const double count = milligauss_per_count;
    struct Case {
        double mg;
        std::int32_t counts;
    };
    // Exact halves round away from zero, so 0.5 gives 1 and -2.5 gives -3. NaN gives 0, and values
    // beyond the int32 range, infinity included, clamp to its limits.
    const Case cases[] = {
        {100, 1638},
        {-50, -819},
        {30, 492},
        {0.5 * count, 1},
        {-0.5 * count, -1},
        {2.5 * count, 3},
        {-2.5 * count, -3},
        {2.4 * count, 2},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {1e12, std::numeric_limits<std::int32_t>::max()},
        {-1e12, std::numeric_limits<std::int32_t>::min()},
        {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max()},
    };
    for (const auto& c : cases) EXPECT_EQ(bias_counts_from_mg(c.mg), c.counts) << c.mg;
}

}  // namespace
}  // namespace skyvane

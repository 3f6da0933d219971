/*
 * Fits a sphere to the hand-calibration readings by linear least squares and decides whether the
 * fit may be stored. fit_calibration takes the mean, has solve_sphere find the centre relative to
 * it and the radius, then makes a second pass for the scatter and the sides reached. Its message
 * is chosen in a fixed order: too few readings, missing sides, a field out of range, too much
 * scatter, and last a bias too large to store.
 */
#include "board/calibration.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "core/json_writer.hpp"
#include "core/number_text.hpp"

namespace skyvane {
namespace {

// Least spread of the readings about their mean (mG), and the solver's relative pivot tolerance.
constexpr double least_spread = 1e-9;
// The cosine of 45 degrees: the double nearest to 1/sqrt(2). Computing 1.0 / std::sqrt(2.0)
// gives the double just below it, so the bits are written out.
constexpr double side_threshold = std::bit_cast<double>(std::uint64_t{0x3FE6A09E667F3BCD});
static_assert(side_threshold == 0.7071067811865476);
constexpr double least_field_mg = 150.0;
constexpr double greatest_field_mg = 800.0;
constexpr double greatest_scatter_fraction = 0.05;

// For 5 readings this gives "Keep turning the board: 5 of 60 readings so far."
std::string keep_turning_text(std::uint64_t n) {
    return "Keep turning the board: " + std::to_string(n) + " of " + std::to_string(calibration_readings_wanted) +
           " readings so far.";
}

// The centre relative to the mean and the radius squared, or nothing when the readings
// define no sphere.
struct Sphere {
    double a, b, c, r2;
};

// With each reading taken relative to the mean as q, a sphere means |q|^2 = 2a*qx + 2b*qy + 2c*qz
// + (r2 - a^2 - b^2 - c^2). That is linear in a, b, c and the last term, so the loop sums the
// products the normal equations need.
std::optional<Sphere> solve_sphere(std::span<const FieldReading> readings, const std::array<double, 3>& mean) {
    const double n = static_cast<double>(readings.size());
    double sxx = 0, sxy = 0, sxz = 0, syy = 0, syz = 0, szz = 0;
    double sx = 0, sy = 0, sz = 0, ss = 0, sxs = 0, sys = 0, szs = 0;
    for (const FieldReading& p : readings) {
        const double qx = p[0] - mean[0];
        const double qy = p[1] - mean[1];
        const double qz = p[2] - mean[2];
        const double x = 2 * qx;
        const double y = 2 * qy;
        const double z = 2 * qz;
        const double s = qx * qx + qy * qy + qz * qz;
        sxx += x * x;
        sxy += x * y;
        sxz += x * z;
        syy += y * y;
        syz += y * z;
        szz += z * z;
        sx += x;
        sy += y;
        sz += z;
        ss += s;
        sxs += x * s;
        sys += y * s;
        szs += z * s;
    }

    // The scale of the fourth column: the root-mean-square distance from the mean.
    const double v = std::sqrt(sxx + syy + szz) / (2 * std::sqrt(n));
    // v is zero when every reading equals the mean, and NaN when there are no readings; both give
    // no sphere.
    if (std::isnan(v) || v < least_spread) return std::nullopt;

    // Normal equations of S = a*X + b*Y + c*Z + e*v, four coefficients and the right-hand side.
    const double nvv = n * (v * v);
    // The fourth unknown e is the constant term divided by v, so its column holds v times the sums
    // of 1, x, y, z and s.
    double m[4][5] = {
        {sxx, sxy, sxz, v * sx, sxs},
        {sxy, syy, syz, v * sy, sys},
        {sxz, syz, szz, v * sz, szs},
        {v * sx, v * sy, v * sz, nvv, v * ss},
    };
    double largest = 0.0;
    for (double d : {sxx, syy, szz, nvv})
        if (d > largest) largest = d;
    // The tolerance is relative to the largest diagonal term, so it scales with the readings.
    // Readings all in one plane, say every z at the mean, make the whole z column zero, so that
    // pivot falls below the tolerance and no sphere is returned.
    const double tolerance = least_spread * largest;

    // Gauss-Jordan elimination with partial pivoting; on a tie the lower row wins.
    for (int k = 0; k < 4; ++k) {
        int pivot = k;
        for (int i = k + 1; i < 4; ++i)
            if (std::fabs(m[i][k]) >= std::fabs(m[pivot][k])) pivot = i;
        if (std::fabs(m[pivot][k]) < tolerance) return std::nullopt;
        if (pivot != k)
            for (int j = 0; j < 5; ++j) std::swap(m[pivot][j], m[k][j]);
        for (int i = 0; i < 4; ++i) {
            if (i == k) continue;
            const double f = m[i][k] / m[k][k];
            for (int j = 0; j < 5; ++j) m[i][j] -= f * m[k][j];
        }
    }
    // After full elimination the matrix is diagonal and row k holds unknown k, so each coefficient
    // is its row's right-hand side over its diagonal.
    const double a = m[0][4] / m[0][0];
    const double b = m[1][4] / m[1][1];
    const double c = m[2][4] / m[2][2];
    const double e = m[3][4] / m[3][3];

    // Since e was scaled by 1/v, v*e is the constant term r2 - a^2 - b^2 - c^2; adding the squares
    // back gives r2. A non-positive r2 is no real sphere.
    const double d = v * e;
    const double r2 = ((d + a * a) + b * b) + c * c;
    if (!std::isfinite(r2) || !(r2 > 0)) return std::nullopt;
    return Sphere{a, b, c, r2};
}

}  // namespace

// 1000 mG gives 16384 counts. The clamps are compared while still a double because converting an
// out-of-range double to int32 is undefined; infinities clamp to the ends.
std::int32_t bias_counts_from_mg(double bias_mg) {
    const double counts = std::round(bias_mg / milligauss_per_count);
    if (std::isnan(counts)) return 0;
    if (counts <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (counts >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(counts);
}

CalibrationProgress fit_calibration(std::span<const FieldReading> readings) {
    CalibrationProgress progress;
    const std::uint64_t count = readings.size();
    progress.readings = count;

    auto no_fit = [&](std::string missing) {
        progress.sides.fill(false);
        progress.fit.reset();
        progress.missing = std::move(missing);
        progress.ready = false;
        return std::move(progress);
    };

    if (count < calibration_fewest_for_fit) return no_fit(keep_turning_text(count));

    const double n = static_cast<double>(count);
    std::array<double, 3> mean{0.0, 0.0, 0.0};
    for (const FieldReading& p : readings) {
        mean[0] += p[0];
        mean[1] += p[1];
        mean[2] += p[2];
    }
    for (double& coordinate : mean) coordinate /= n;

    const std::optional<Sphere> sphere = solve_sphere(readings, mean);
    if (!sphere) {
        // Until 60 readings a failed solve only asks for more; from 60 on it is taken as readings
        // in one plane.
        if (count >= calibration_readings_wanted)
            return no_fit("The readings so far all lie in one plane. Turn the board over, as well as round.");
        return no_fit(keep_turning_text(count));
    }

    CalibrationFit fit;
    fit.field_mg = std::sqrt(sphere->r2);
    // The sphere's centre was relative to the mean, so the mean is added back to give the bias in
    // raw sensor terms.
    fit.bias_mg = {mean[0] + sphere->a, mean[1] + sphere->b, mean[2] + sphere->c};

    // One more pass: the scatter about the surface, and the sides the readings reached.
    double squared_gaps = 0.0;
    std::array<bool, 6> sides{};
    for (const FieldReading& p : readings) {
        const double gx = p[0] - fit.bias_mg[0];
        const double gy = p[1] - fit.bias_mg[1];
        const double gz = p[2] - fit.bias_mg[2];
        const double length2 = gx * gx + gy * gy + gz * gz;
        const double length = std::sqrt(length2);
        const double gap = length - fit.field_mg;
        squared_gaps += gap * gap;
        // A reading exactly at the centre has no direction: it adds a gap of minus the field but
        // reaches no side. A unit component of at least cos 45 degrees means within 45 degrees of
        // that axis; for direction (0.8, 0.6, 0), ux = 0.8 marks Nose.
        if (length2 > 0) {
            const double ux = gx / length;
            const double uy = gy / length;
            const double uz = gz / length;
            if (ux >= side_threshold) sides[0] = true;
            if (ux <= -side_threshold) sides[1] = true;
            if (uy >= side_threshold) sides[2] = true;
            if (uy <= -side_threshold) sides[3] = true;
            if (uz >= side_threshold) sides[4] = true;
            if (uz <= -side_threshold) sides[5] = true;
        }
    }
    fit.scatter_mg = std::sqrt(squared_gaps / n);
    progress.sides = sides;

    bool all_sides = true;
    for (bool side : sides) all_sides = all_sides && side;

    // Below 60 readings the fit is still returned for the page to show, but the run is not ready.
    if (count < calibration_readings_wanted) {
        progress.missing = keep_turning_text(count);
    } else if (!all_sides) {
        // With Back and Front unreached this reads "Still to point at the ground: Back, Front."
        progress.missing = "Still to point at the ground: ";
        bool first = true;
        for (std::size_t i = 0; i < sides.size(); ++i) {
            if (sides[i]) continue;
            if (!first) progress.missing += ", ";
            progress.missing += calibration_side_names[i];
            first = false;
        }
        progress.missing += '.';
    } else {
        if (fit.field_mg < least_field_mg || fit.field_mg > greatest_field_mg) {
            progress.missing = "The field here reads " + fixed_decimals(fit.field_mg, 0) +
                               " mG, and the Earth's is 220 to 670 mG: something magnetic is close by. Move away "
                               "from steel, magnets, loudspeakers and the computer, then start again.";
        } else if (fit.scatter_mg > greatest_scatter_fraction * fit.field_mg) {
            // With a field of 500 mG the scatter may be at most 25 mG.
            progress.missing = "The readings do not agree with each other: they lie " +
                               fixed_decimals(fit.scatter_mg, 0) + " mG from one sphere, " +
                               fixed_decimals(100 * fit.scatter_mg / fit.field_mg, 0) +
                               "% of the field. Something magnetic moved near the board, or the board was carried "
                               "to where the field is different. Keep it in one place, away from steel, and start "
                               "again.";
        } else {
            for (double component : fit.bias_mg) {
                // The limit is checked in the counts the board stores: 4000 mG is exactly 65536
                // counts and passes, while 4001 mG rounds above it and fails.
                if (std::fabs(std::round(component / milligauss_per_count)) > greatest_stored_bias_counts) {
                    progress.missing =
                        "The board's own field comes out at more than 4 gauss, which is more than the board will "
                        "store. Something strongly magnetic is fixed to it.";
                    break;
                }
            }
        }
        progress.sides.fill(true);
    }
    progress.fit = fit;
    progress.ready = progress.missing.empty();
    return progress;
}

void serialize_calibration_progress(const CalibrationProgress& progress, JsonWriter& writer) {
    writer.begin_object();
    writer.member("readings", progress.readings);
    writer.member("wanted", progress.wanted);
    writer.member("sides", progress.sides);
    writer.member("side_names", progress.side_names);
    writer.key("fit");
    if (progress.fit) {
        writer.begin_object();
        writer.member("bias_mg", progress.fit->bias_mg);
        writer.member("field_mg", progress.fit->field_mg);
        writer.member("scatter_mg", progress.fit->scatter_mg);
        writer.end_object();
    } else {
        writer.null();
    }
    writer.member("ready", progress.ready);
    writer.member("missing", progress.missing);
    writer.end_object();
}

}  // namespace skyvane

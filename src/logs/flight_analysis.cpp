#include "logs/flight_analysis.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <type_traits>

#include "board/protocol.hpp"
#include "core/parallel.hpp"

// Order of operations: counts are converted to mG before anything else, times to seconds before
// subtracting, magnitudes are the square root of the sum of squares (x^2 + y^2) + z^2, and a
// value is divided where the description divides rather than multiplied by a reciprocal.
// Sums are taken in sample order, left to right, except the rate window's (see spin_rates).
namespace skyvane {
namespace {

constexpr double degrees_per_radian = 57.29577951308232;
constexpr double radians_per_degree = 0.017453292519943295;
constexpr double pi = 3.141592653589793;
constexpr double two_pi = 6.283185307179586;
constexpr double four_pi = 12.566370614359172;

// Fields below this magnitude (mG) give no direction.
constexpr double min_direction_mg = 6.0;
// A sideways reading is usable for the spin when it is at least this long (mG) ...
constexpr double min_sideways_mg = 15.0;
// ... and at least this share of the whole field.
constexpr double min_sideways_share = 0.08;
// The rate window reaches this far (s) either side of a sample, and must span more than
// min_window_s of steps.
constexpr double window_half_s = 0.25;
constexpr double min_window_s = 0.02;
// Rates below this (rev/s) do not count towards the mean spin.
constexpr double min_mean_rate = 0.2;
// The centre of the sideways field is refined at most this often.
constexpr int centre_passes = 2;

double clamp_unit(double v) { return std::clamp(v, -1.0, 1.0); }

// The field of one sample in mG: a count times 0.244140625.
double field_mg(std::int16_t count) { return static_cast<double>(count) * milligauss_per_log_count; }

double magnitude_mg(double x, double y, double z) { return std::sqrt(x * x + y * y + z * z); }

// Samples are worked through in stretches of this many on the shared workers wherever each
// sample's value depends on that sample alone (or on it and the one before).
constexpr std::size_t sample_grain = 16384;

// The direction of each sample's sideways field (y, z) about (cy, cz), in radians; NaN where the
// reading is not usable for the spin.
void sideways_angles(std::span<const Sample> samples, double cy, double cz, std::vector<double>& angles) {
    reserve_big(angles, samples.size());
    angles.resize(samples.size());
    parallel_chunks(samples.size(), sample_grain, [&](std::size_t first, std::size_t last) {
        for (std::size_t j = first; j < last; ++j) {
            const Sample& s = samples[j];
            double angle = std::numeric_limits<double>::quiet_NaN();
            if (s.valid) {
                const double x = field_mg(s.bx);
                const double y = field_mg(s.by);
                const double z = field_mg(s.bz);
                const double dy = y - cy;
                const double dz = z - cz;
                const double d = std::sqrt(dy * dy + dz * dz);
                if (d >= min_sideways_mg && d >= min_sideways_share * magnitude_mg(x, y, z)) angle = std::atan2(dz, dy);
            }
            angles[j] = angle;
        }
    });
}

// Rotation steps between consecutive angles of sideways_angles, one entry per sample; NaN marks
// an entry without a step (entry 0, and wherever either angle is missing).
void steps_between(const std::vector<double>& angles, std::vector<double>& steps) {
    reserve_big(steps, angles.size());
    steps.resize(angles.size());
    parallel_chunks(angles.size(), sample_grain, [&](std::size_t first, std::size_t last) {
        for (std::size_t j = first; j < last; ++j) {
            double step = std::numeric_limits<double>::quiet_NaN();
            if (j > 0 && !std::isnan(angles[j]) && !std::isnan(angles[j - 1])) {
                // The remainder keeps the sign of the difference, then folds into -pi..pi. (Below
                // 2 pi in size the remainder is the difference itself; fmod is only needed at 2 pi.)
                const double difference = angles[j] - angles[j - 1];
                step = std::fabs(difference) < two_pi ? difference : std::fmod(difference, two_pi);
                if (step > pi)
                    step -= two_pi;
                else if (step < -pi)
                    step += two_pi;
            }
            steps[j] = step;
        }
    });
}

// Rotation steps of the sideways field about (cy, cz), one entry per sample; NaN marks an entry
// without a step. `angles` and `steps` keep their storage between the centre passes.
void steps_about(std::span<const Sample> samples, double cy, double cz, std::vector<double>& angles,
                 std::vector<double>& steps) {
    sideways_angles(samples, cy, cz, angles);
    steps_between(angles, steps);
}

bool has_step(double step) { return !std::isnan(step); }

// A sum kept while values enter and leave, with the rounding error of each addition carried
// separately (Neumaier), so a long-running window stays within a few units in the last place of
// the direct sum of its entries.
class RunningSum {
public:
    void add(double v) {
        const double t = sum_ + v;
        if (std::fabs(sum_) >= std::fabs(v))
            carry_ += (sum_ - t) + v;
        else
            carry_ += (v - t) + sum_;
        sum_ = t;
    }
    void reset() { sum_ = carry_ = 0.0; }
    double value() const { return sum_ + carry_; }

private:
    double sum_ = 0.0;
    double carry_ = 0.0;
};

// The spin rate at every sample from the steps within window_half_s of it.
//
// Summation order: the window's sums are running sums. An entry is added when the window's
// upper end passes it and subtracted when its lower end passes it, both in sample order, with
// compensated addition; both sums restart from exactly zero whenever the window is empty. Each
// entry enters and leaves once, so the work is linear in the number of samples, also when many
// samples share one time (their windows are the same and nothing moves).
OptionalColumn spin_rates(const std::vector<double>& t_s, const std::vector<double>& steps) {
    const std::size_t n = t_s.size();
    OptionalColumn rates(n);
    RunningSum span_s;
    RunningSum turned;
    std::size_t entries = 0;
    std::size_t upper = 1;  // next entry to enter
    std::size_t lower = 1;  // next entry to leave
    for (std::size_t i = 0; i < n; ++i) {
        const double from = t_s[i] - window_half_s;
        const double to = t_s[i] + window_half_s;
        for (; upper < n && t_s[upper] <= to; ++upper) {
            if (!has_step(steps[upper])) continue;
            span_s.add(t_s[upper] - t_s[upper - 1]);
            turned.add(steps[upper]);
            ++entries;
        }
        for (; lower < upper && t_s[lower] < from; ++lower) {
            if (!has_step(steps[lower])) continue;
            span_s.add(-(t_s[lower] - t_s[lower - 1]));
            turned.add(-steps[lower]);
            if (--entries == 0) {
                span_s.reset();
                turned.reset();
            }
        }
        const double d = span_s.value();
        if (entries > 0 && d > min_window_s) rates.set(i, turned.value() / two_pi / d);
    }
    return rates;
}

struct SpinResult {
    OptionalColumn rates;
    std::optional<SpinSummary> summary;
};

double sum_of_steps(const std::vector<double>& steps) {
    double total = 0.0;
    for (const double step : steps)
        if (has_step(step)) total += step;
    return total;
}

SpinResult analyse_spin(std::span<const Sample> samples, const std::vector<double>& t_s) {
    double cy = 0.0;
    double cz = 0.0;
    bool centre_found = false;
    std::vector<double> angles;
    std::vector<double> steps;
    for (int pass = 0; pass < centre_passes; ++pass) {
        steps_about(samples, cy, cz, angles, steps);
        const double total = sum_of_steps(steps);
        const double whole = std::floor(std::fabs(total) / two_pi) * two_pi;
        if (whole < four_pi) break;
        // Weight the midpoints of the first `whole` turns by how far each step turns, so the
        // centre does not lean towards a part of the circle swept more often.
        double acc = 0.0;
        double sum_y = 0.0;
        double sum_z = 0.0;
        double weight_total = 0.0;
        for (std::size_t j = 1; j < steps.size(); ++j) {
            if (!has_step(steps[j])) continue;
            if (acc >= whole) break;
            const double turn = std::fabs(steps[j]);
            const double w = std::min(turn, whole - acc);
            sum_y += w * ((field_mg(samples[j - 1].by) + field_mg(samples[j].by)) / 2.0);
            sum_z += w * ((field_mg(samples[j - 1].bz) + field_mg(samples[j].bz)) / 2.0);
            weight_total += w;
            acc += turn;
        }
        if (weight_total > 0.0) {
            cy = sum_y / weight_total;
            cz = sum_z / weight_total;
            centre_found = true;
        }
    }

    steps_about(samples, cy, cz, angles, steps);
    std::vector<double>().swap(angles);
    SpinResult result;
    result.rates = spin_rates(t_s, steps);

    const double total = sum_of_steps(steps);
    const double turns = std::fabs(total) / two_pi;
    if (turns < 1.0) return result;

    SpinSummary spin;
    for (const auto& rate : result.rates)
        if (rate) spin.peak_rev_s = std::max(spin.peak_rev_s, std::fabs(*rate));
    double weighted = 0.0;
    double duration = 0.0;
    for (std::size_t i = 1; i < t_s.size(); ++i) {
        if (!result.rates.has(i) || !has_step(steps[i])) continue;
        const double rate = std::fabs(*result.rates[i]);
        if (rate < min_mean_rate) continue;
        const double dt = t_s[i] - t_s[i - 1];
        weighted += rate * dt;
        duration += dt;
    }
    spin.mean_rev_s = duration > 0.0 ? weighted / duration : 0.0;
    spin.turns = turns;
    spin.clockwise = total > 0.0;
    if (centre_found) spin.offset_mg = std::array<double, 2>{cy, cz};
    result.summary = spin;
    return result;
}

bool battery_bank_reason(const Sample& s, std::string& reason) {
    if (!s.valid) {
        reason = "the magnetometer did not answer";
    } else if (s.battery < 33) {
        reason = "the battery was below 3.3 V";
    } else if (s.battery > 185) {
        reason = "the battery was above 18.5 V";
    } else if (s.bank > 13500) {
        reason = "the firing bank was above 13.5 V";
    } else {
        return false;
    }
    return true;
}

std::string event_text(const Flight& flight, std::size_t i) {
    const Sample& s = flight.samples[i];
    switch (static_cast<BoardState>(s.state)) {
        case BoardState::safe: return s.jumper ? "Safe" : "Jumper removed";
        case BoardState::qualify: return "Jumper fitted";
        case BoardState::armed: return "Armed, bank charging";
        case BoardState::firing: return "Fired";
        case BoardState::lockout: return "Locked out";
        case BoardState::fault: break;
    }
    std::string reason;
    if (!battery_bank_reason(s, reason)) {
        if (i > 0) {
            if (flight.samples[i - 1].state == static_cast<std::uint8_t>(BoardState::qualify) && flight.header &&
                flight.header->protocol >= 2)
                reason = "at the end of the 2 s delay the field was not what a rocket on its pad reads";
        } else if (flight.calibration && flight.calibration->x == 0 && flight.calibration->y == 0 &&
                   flight.calibration->z == 0) {
            reason = "the board had no magnetic calibration";
        }
    }
    return reason.empty() ? std::string("Fault") : "Fault: " + reason;
}

std::optional<double> tilt_for_bearing(double pad_axial, double fire_axial, double bearing_deg) {
    const double alpha = std::acos(pad_axial);
    const double beta = bearing_deg * radians_per_degree;
    const double c = std::cos(alpha);
    const double s = std::sin(alpha) * std::cos(beta);
    const double r = std::sqrt(s * s + c * c);
    if (r < 1e-9 || std::fabs(fire_axial) > r + 1e-9) return std::nullopt;
    const double phi = std::atan2(s, c);
    const double delta = std::acos(clamp_unit(fire_axial / r));
    std::optional<double> best;
    for (const double candidate : {phi - delta, phi + delta}) {
        double deg = std::fmod(candidate * degrees_per_radian, 360.0);
        if (deg < 0.0) deg += 360.0;
        if (deg > 359.999999) deg = 0.0;
        if (deg <= 180.000001 && (!best || deg < *best)) best = deg;
    }
    return best;
}

}  // namespace

std::vector<std::optional<double>> spin_steps(std::span<const Sample> samples, double centre_y, double centre_z) {
    std::vector<double> angles;
    std::vector<double> steps;
    steps_about(samples, centre_y, centre_z, angles, steps);
    std::vector<std::optional<double>> out(steps.size());
    for (std::size_t j = 0; j < steps.size(); ++j)
        if (has_step(steps[j])) out[j] = steps[j];
    return out;
}

namespace {

// Time 0 of a flight: its header's clock when it has a header, else its first sample's.
double time_origin(const Flight& flight) {
    return static_cast<double>(flight.header ? flight.header->t_ms : flight.samples.front().t_ms);
}

// Seconds from time 0; both times converted before subtracting, so a sample from before the
// header has a negative time.
double time_s(const Sample& sample, double t0) { return (static_cast<double>(sample.t_ms) - t0) / 1000.0; }

}  // namespace

FlightOutline outline_flight(const Flight& flight) {
    const std::vector<Sample>& samples = flight.samples;
    FlightOutline outline;
    outline.samples = samples.size();
    if (!samples.empty()) {
        const double last = time_s(samples.back(), time_origin(flight));
        outline.duration_s = last < 0.0 ? 0.0 : last;
    }
    outline.fired = std::any_of(samples.begin(), samples.end(), [](const Sample& s) {
        return s.state == static_cast<std::uint8_t>(BoardState::firing);
    });
    for (std::size_t i = samples.size(); i-- > 0;)
        if (samples[i].jumper) {
            outline.ended_in = static_cast<BoardState>(samples[i].state);
            break;
        }
    return outline;
}

FlightAnalysis analyse_flight(const Flight& flight, std::optional<double> bearing_deg) {
    const std::vector<Sample>& samples = flight.samples;
    const std::size_t n = samples.size();
    FlightAnalysis a;
    a.samples = n;
    a.damaged = flight.damaged;
    a.bearing_deg = bearing_deg;
    if (flight.header) {
        a.firmware = version_text(flight.header->firmware);
        a.threshold = static_cast<double>(flight.header->threshold_milli) / 1000.0;
        a.hold_ms = flight.header->hold_ms;
    }
    if (flight.calibration && (flight.calibration->x != 0 || flight.calibration->y != 0 || flight.calibration->z != 0))
        a.bias_mg = std::array<double, 3>{static_cast<double>(flight.calibration->x) * milligauss_per_log_count,
                                          static_cast<double>(flight.calibration->y) * milligauss_per_log_count,
                                          static_cast<double>(flight.calibration->z) * milligauss_per_log_count};

    // 1. Time base: both times converted before subtracting, so a sample from before the
    // header has a negative time.
    FlightSeries& series = a.series;
    reserve_big(series.t_s, n);
    series.t_s.resize(n);
    if (n > 0) {
        const double t0 = time_origin(flight);
        parallel_chunks(n, sample_grain, [&](std::size_t first, std::size_t last) {
            for (std::size_t i = first; i < last; ++i) series.t_s[i] = time_s(samples[i], t0);
        });
    }

    // 2. Per-sample values.
    series.axial = OptionalColumn(n);
    series.angle_deg = OptionalColumn(n);
    series.magnitude_mg = OptionalColumn(n);
    parallel_chunks(n, sample_grain, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const Sample& s = samples[i];
            if (!s.valid) continue;
            const double x = field_mg(s.bx);
            const double magnitude = magnitude_mg(x, field_mg(s.by), field_mg(s.bz));
            series.magnitude_mg.set(i, magnitude);
            if (magnitude >= min_direction_mg) {
                const double axial = clamp_unit(x / magnitude);
                series.axial.set(i, axial);
                series.angle_deg.set(i, std::acos(axial) * degrees_per_radian);
            }
        }
    });

    // 3. Events.
    for (std::size_t i = 0; i < n; ++i) {
        const Sample& s = samples[i];
        const bool starts_event =
            i == 0 || s.state != samples[i - 1].state || (samples[i - 1].jumper && !s.jumper);
        if (starts_event)
            a.events.push_back(FlightEvent{series.t_s[i], static_cast<BoardState>(s.state), event_text(flight, i)});
    }

    // 4. Pad reading: the mean field of the qualifying samples.
    {
        double sx = 0.0, sy = 0.0, sz = 0.0;
        std::size_t count = 0;
        for (const Sample& s : samples) {
            if (s.state != static_cast<std::uint8_t>(BoardState::qualify) || !s.valid) continue;
            sx += field_mg(s.bx);
            sy += field_mg(s.by);
            sz += field_mg(s.bz);
            ++count;
        }
        if (count > 0) {
            const double k = static_cast<double>(count);
            const double mx = sx / k, my = sy / k, mz = sz / k;
            const double m = std::sqrt(mx * mx + my * my + mz * mz);
            if (m >= min_direction_mg) {
                const double axial = clamp_unit(mx / m);
                a.pad = PadReading{m, axial, -std::asin(axial) * degrees_per_radian};
            }
        }
    }

    // 6. Spin (the firing record below takes its rate).
    SpinResult spin = analyse_spin(samples, series.t_s);
    a.spin = spin.summary;

    // 5. Firing record.
    const auto firing = std::find_if(samples.begin(), samples.end(), [](const Sample& s) {
        return s.state == static_cast<std::uint8_t>(BoardState::firing);
    });
    if (firing != samples.end()) {
        const auto f = static_cast<std::size_t>(firing - samples.begin());
        FireRecord fire;
        fire.t_s = series.t_s[f];
        fire.axial = series.axial[f];
        fire.angle_deg = series.angle_deg[f];
        std::size_t before = f;
        for (std::size_t k = f; k-- > 0;)
            if (samples[k].state == static_cast<std::uint8_t>(BoardState::armed)) {
                before = k;
                break;
            }
        fire.bank_v = static_cast<double>(samples[before].bank) / 1000.0;
        fire.match_v = static_cast<double>(samples[before].match) / 10.0;
        if (a.pad && fire.axial) {
            const double pad_deg = std::acos(a.pad->axial) * degrees_per_radian;
            const double fire_deg = std::acos(*fire.axial) * degrees_per_radian;
            fire.tilt_min_deg = std::fabs(fire_deg - pad_deg);
            fire.tilt_max_deg = std::min(pad_deg + fire_deg, 360.0 - pad_deg - fire_deg);
            if (bearing_deg) fire.tilt_deg = tilt_for_bearing(a.pad->axial, *fire.axial, *bearing_deg);
        }
        fire.spin_rev_s = spin.rates[f];
        a.fire = fire;
    }

    // 7. Series.
    series.spin_rev_s = std::move(spin.rates);
    reserve_big(series.bank_v, n);
    reserve_big(series.battery_v, n);
    reserve_big(series.match_v, n);
    series.bank_v.resize(n);
    series.battery_v.resize(n);
    series.match_v.resize(n);
    series.state.resize(n);
    parallel_chunks(n, sample_grain, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) {
            const Sample& s = samples[i];
            series.bank_v[i] = static_cast<double>(s.bank) / 1000.0;
            series.battery_v[i] = static_cast<double>(s.battery) / 10.0;
            series.match_v[i] = static_cast<double>(s.match) / 10.0;
            series.state[i] = s.state;
        }
    });

    // 8. Summary values.
    const FlightOutline outline = outline_flight(flight);
    a.duration_s = outline.duration_s;
    a.fired = outline.fired;
    a.ended_in = outline.ended_in;
    if (n > 0) {
        a.battery_min_v = *std::min_element(series.battery_v.begin(), series.battery_v.end());
        a.bank_max_v = *std::max_element(series.bank_v.begin(), series.bank_v.end());
    }
    return a;
}

// ---- JSON ----

void write_flight_event(JsonWriter& out, const FlightEvent& event) {
    out.begin_object().member("t_s", event.t_s).key("state");
    serialize_board_state(out, event.state);
    out.member("text", event.text).end_object();
}

void write_pad_member(JsonWriter& out, const std::optional<PadReading>& pad) {
    out.key("pad");
    if (!pad) {
        out.null();
        return;
    }
    out.begin_object()
        .member("magnitude_mg", pad->magnitude_mg)
        .member("axial", pad->axial)
        .member("dip_deg", pad->dip_deg)
        .end_object();
}

void write_fire_member(JsonWriter& out, const std::optional<FireRecord>& fire) {
    out.key("fire");
    if (!fire) {
        out.null();
        return;
    }
    out.begin_object()
        .member("t_s", fire->t_s)
        .member("axial", fire->axial)
        .member("angle_deg", fire->angle_deg)
        .member("bank_v", fire->bank_v)
        .member("match_v", fire->match_v)
        .member("tilt_min_deg", fire->tilt_min_deg)
        .member("tilt_max_deg", fire->tilt_max_deg)
        .member("tilt_deg", fire->tilt_deg)
        .member("spin_rev_s", fire->spin_rev_s)
        .end_object();
}

void write_spin_member(JsonWriter& out, const std::optional<SpinSummary>& spin) {
    out.key("spin");
    if (!spin) {
        out.null();
        return;
    }
    out.begin_object()
        .member("peak_rev_s", spin->peak_rev_s)
        .member("mean_rev_s", spin->mean_rev_s)
        .member("turns", spin->turns)
        .member("clockwise", spin->clockwise)
        .member("offset_mg", spin->offset_mg)
        .end_object();
}

namespace {

// A long flight's series is most of its reply: nine columns of a quarter of a million values,
// some 25 MB of text. Each column is measured and written in pieces of this many values, the
// pieces on the shared workers.
constexpr std::size_t piece_values = 16384;

char* write_value(char* out, const std::vector<double>& column, std::size_t i) {
    return write_json_double(out, column[i]);
}
char* write_value(char* out, const OptionalColumn& column, std::size_t i) {
    if (column.has(i)) return write_json_double(out, *column[i]);
    for (const char c : std::string_view("null")) *out++ = c;
    return out;
}
char* write_value(char* out, const std::vector<std::uint8_t>& column, std::size_t i) {
    return std::to_chars(out, out + 4, static_cast<unsigned>(column[i])).ptr;
}

// A piece's text: its values separated by commas, after a comma when it is not the column's first.
template <class Column>
char* write_piece(char* out, const Column& column, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
        if (i > 0) *out++ = ',';
        out = write_value(out, column, i);
    }
    return out;
}

template <class Column>
std::size_t measure_piece(const Column& column, std::size_t first, std::size_t last) {
    char scratch[max_json_double_chars];
    std::size_t bytes = first > 0 ? 1 : 0;
    for (std::size_t i = first; i < last; ++i) bytes += static_cast<std::size_t>(write_value(scratch, column, i) - scratch);
    return bytes + (last - first - 1);
}

template <class T>
void release(std::vector<T>& column) {
    std::vector<T>().swap(column);
}
void release(OptionalColumn& column) { column.release(); }

// One column of the series: its name, its length, how to measure and write a stretch of it, and
// how to let it go (nothing, for a series that is only read).
struct SeriesColumn {
    std::string_view name;
    std::size_t size;
    std::function<std::size_t(std::size_t, std::size_t)> measure;
    std::function<char*(char*, std::size_t, std::size_t)> write;
    std::function<void()> release;
};

template <class Series>
std::vector<SeriesColumn> series_columns(Series& series) {
    std::vector<SeriesColumn> columns;
    auto add = [&](std::string_view name, auto& column) {
        columns.push_back({name, column.size(),
                           [&column](std::size_t first, std::size_t last) { return measure_piece(column, first, last); },
                           [&column](char* out, std::size_t first, std::size_t last) {
                               return write_piece(out, column, first, last);
                           },
                           [&column] {
                               if constexpr (!std::is_const_v<std::remove_reference_t<decltype(column)>>) release(column);
                           }});
    };
    add("t_s", series.t_s);
    add("axial", series.axial);
    add("angle_deg", series.angle_deg);
    add("magnitude_mg", series.magnitude_mg);
    add("spin_rev_s", series.spin_rev_s);
    add("bank_v", series.bank_v);
    add("battery_v", series.battery_v);
    add("match_v", series.match_v);
    add("state", series.state);
    return columns;
}

std::size_t pieces_of(std::size_t values) { return (values + piece_values - 1) / piece_values; }

}  // namespace

SeriesJson::SeriesJson(const FlightSeries& series) {
    const std::vector<SeriesColumn> columns = series_columns(series);
    // Every piece of every column, measured at once.
    struct Piece {
        std::size_t column, first, last;
    };
    std::vector<Piece> pieces;
    for (std::size_t c = 0; c < columns.size(); ++c)
        for (std::size_t first = 0; first < columns[c].size; first += piece_values)
            pieces.push_back({c, first, std::min(columns[c].size, first + piece_values)});
    std::vector<std::size_t> bytes(pieces.size());
    parallel_for(pieces.size(), [&](std::size_t k) {
        bytes[k] = columns[pieces[k].column].measure(pieces[k].first, pieces[k].last);
    });
    piece_bytes_.resize(columns.size());
    // ,"series":{} and, per column, "name":[] with a comma before every column but the first.
    size_ = 14;
    for (std::size_t k = 0; k < pieces.size(); ++k) piece_bytes_[pieces[k].column].push_back(bytes[k]);
    for (std::size_t c = 0; c < columns.size(); ++c) {
        size_ += columns[c].name.size() + 5 + (c > 0 ? 1 : 0);
        for (const std::size_t b : piece_bytes_[c]) size_ += b;
    }
}

template <class Series>
void SeriesJson::write_columns(JsonWriter& out, Series& series) const {
    const std::vector<SeriesColumn> columns = series_columns(series);
    out.key("series").begin_object();
    for (std::size_t c = 0; c < columns.size(); ++c) {
        const SeriesColumn& column = columns[c];
        const std::vector<std::size_t>& bytes = piece_bytes_.at(c);
        if (bytes.size() != pieces_of(column.size)) throw std::logic_error("the series is not the one measured");
        std::vector<std::size_t> offsets(bytes.size() + 1, 0);
        for (std::size_t k = 0; k < bytes.size(); ++k) offsets[k + 1] = offsets[k] + bytes[k];
        out.key(column.name).begin_array();
        // The column's place in the reply, then each piece written straight into its part of it.
        std::string& text = out.buffer();
        const std::size_t at = text.size();
        text.resize(at + offsets.back());
        char* const base = text.data() + at;
        parallel_for(bytes.size(), [&](std::size_t k) {
            const std::size_t first = k * piece_values;
            char* end = column.write(base + offsets[k], first, std::min(column.size, first + piece_values));
            if (end != base + offsets[k + 1]) throw std::logic_error("a piece of the series changed its length");
        });
        out.end_array();
        column.release();
    }
    out.end_object();
}

void SeriesJson::write(JsonWriter& out, const FlightSeries& series) const { write_columns(out, series); }

void SeriesJson::write(JsonWriter& out, FlightSeries&& series) const { write_columns(out, series); }

void write_series_member(JsonWriter& out, const FlightSeries& series) { SeriesJson(series).write(out, series); }

void write_series_member(JsonWriter& out, FlightSeries&& series) {
    SeriesJson(series).write(out, std::move(series));
}

}  // namespace skyvane

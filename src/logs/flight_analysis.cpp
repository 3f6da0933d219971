#include "logs/flight_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <type_traits>

#include "board/protocol.hpp"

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

// Rotation steps of the sideways field about (cy, cz), one entry per sample; NaN marks an entry
// without a step. Written into `steps`, whose storage is reused between the centre passes.
void steps_about(std::span<const Sample> samples, double cy, double cz, std::vector<double>& steps) {
    steps.assign(samples.size(), std::numeric_limits<double>::quiet_NaN());
    bool previous_usable = false;
    double previous_angle = 0.0;
    for (std::size_t j = 0; j < samples.size(); ++j) {
        const Sample& s = samples[j];
        bool usable = false;
        double angle = 0.0;
        if (s.valid) {
            const double x = field_mg(s.bx);
            const double y = field_mg(s.by);
            const double z = field_mg(s.bz);
            const double dy = y - cy;
            const double dz = z - cz;
            const double d = std::sqrt(dy * dy + dz * dz);
            usable = d >= min_sideways_mg && d >= min_sideways_share * magnitude_mg(x, y, z);
            if (usable) angle = std::atan2(dz, dy);
        }
        if (usable && previous_usable) {
            // The remainder keeps the sign of the difference, then folds into -pi..pi. (Below
            // 2 pi in size the remainder is the difference itself; fmod is only needed at 2 pi.)
            const double difference = angle - previous_angle;
            double step = std::fabs(difference) < two_pi ? difference : std::fmod(difference, two_pi);
            if (step > pi)
                step -= two_pi;
            else if (step < -pi)
                step += two_pi;
            steps[j] = step;
        }
        previous_usable = usable;
        previous_angle = angle;
    }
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
    std::vector<double> steps;
    for (int pass = 0; pass < centre_passes; ++pass) {
        steps_about(samples, cy, cz, steps);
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

    steps_about(samples, cy, cz, steps);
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
    std::vector<double> steps;
    steps_about(samples, centre_y, centre_z, steps);
    std::vector<std::optional<double>> out(steps.size());
    for (std::size_t j = 0; j < steps.size(); ++j)
        if (has_step(steps[j])) out[j] = steps[j];
    return out;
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
    series.t_s.reserve(n);
    if (n > 0) {
        const double t0 = static_cast<double>(flight.header ? flight.header->t_ms : samples.front().t_ms);
        for (const Sample& s : samples) series.t_s.push_back((static_cast<double>(s.t_ms) - t0) / 1000.0);
    }

    // 2. Per-sample values.
    series.axial = OptionalColumn(n);
    series.angle_deg = OptionalColumn(n);
    series.magnitude_mg = OptionalColumn(n);
    for (std::size_t i = 0; i < n; ++i) {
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
        a.fired = true;
    }

    // 7. Series.
    series.spin_rev_s = std::move(spin.rates);
    series.bank_v.reserve(n);
    series.battery_v.reserve(n);
    series.match_v.reserve(n);
    series.state.reserve(n);
    for (const Sample& s : samples) {
        series.bank_v.push_back(static_cast<double>(s.bank) / 1000.0);
        series.battery_v.push_back(static_cast<double>(s.battery) / 10.0);
        series.match_v.push_back(static_cast<double>(s.match) / 10.0);
        series.state.push_back(s.state);
    }

    // 8. Summary values.
    if (n > 0) {
        a.duration_s = series.t_s.back() < 0.0 ? 0.0 : series.t_s.back();
        a.battery_min_v = *std::min_element(series.battery_v.begin(), series.battery_v.end());
        a.bank_max_v = *std::max_element(series.bank_v.begin(), series.bank_v.end());
    }
    for (std::size_t i = n; i-- > 0;)
        if (samples[i].jumper) {
            a.ended_in = static_cast<BoardState>(samples[i].state);
            break;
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

// The series is most of a long flight's reply (nine columns of a quarter of a million values,
// some 25 MB of text): its values are written on a few threads, in pieces of this many values,
// and the pieces joined in order. At most `pieces_ahead` pieces wait to be joined, so little
// more than the reply itself is held; a column is let go as soon as it is joined.
constexpr std::size_t piece_values = 8192;
constexpr std::size_t pieces_ahead = 8;
constexpr unsigned most_series_threads = 4;

void append_value(std::string& out, const std::vector<double>& column, std::size_t i) {
    append_json_double(out, column[i]);
}
void append_value(std::string& out, const OptionalColumn& column, std::size_t i) {
    if (column.has(i))
        append_json_double(out, *column[i]);
    else
        out.append("null");
}
void append_value(std::string& out, const std::vector<std::uint8_t>& column, std::size_t i) {
    append_json_uint(out, column[i]);
}

template <class Column>
void append_values(std::string& out, const Column& column, std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
        if (i > first) out.push_back(',');
        append_value(out, column, i);
    }
}

template <class T>
void release(std::vector<T>& column) {
    std::vector<T>().swap(column);
}
void release(OptionalColumn& column) { column.release(); }

// One column of the series: its name, its length, how to write a stretch of it, how to let it go.
struct SeriesColumn {
    std::string_view name;
    std::size_t size;
    std::function<void(std::string&, std::size_t, std::size_t)> append;
    std::function<void()> release;
};

template <class Series>
std::vector<SeriesColumn> series_columns(Series& series, bool let_go) {
    std::vector<SeriesColumn> columns;
    auto add = [&](std::string_view name, auto& column) {
        columns.push_back({name, column.size(),
                           [&column](std::string& out, std::size_t first, std::size_t last) {
                               append_values(out, column, first, last);
                           },
                           [&column, let_go] {
                               if constexpr (!std::is_const_v<std::remove_reference_t<decltype(column)>>)
                                   if (let_go) release(column);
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

// The pieces of every column in reply order, written by worker threads and joined by the caller.
class SeriesPieces {
public:
    explicit SeriesPieces(const std::vector<SeriesColumn>& columns) : columns_(columns) {
        for (std::size_t c = 0; c < columns.size(); ++c)
            for (std::size_t first = 0; first < columns[c].size; first += piece_values)
                pieces_.push_back({c, first, std::min(columns[c].size, first + piece_values), {}, false});
    }

    std::size_t size() const { return pieces_.size(); }

    // Writes pieces until none is left (or the joiner stopped); runs on each worker.
    void work() {
        for (;;) {
            std::size_t i = 0;
            {
                std::unique_lock lock(mutex_);
                room_.wait(lock, [&] { return next_ >= pieces_.size() || stopped_ || next_ < joined_ + pieces_ahead; });
                if (next_ >= pieces_.size() || stopped_) return;
                i = next_++;
            }
            std::string text;
            try {
                Piece& piece = pieces_[i];  // its fields other than `text` and `ready` never change
                text.reserve((piece.last - piece.first) * 12);
                columns_[piece.column].append(text, piece.first, piece.last);
            } catch (...) {
                std::lock_guard lock(mutex_);
                if (!failure_) failure_ = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            pieces_[i].text = std::move(text);
            pieces_[i].ready = true;
            ready_.notify_all();
        }
    }

    // Waits for piece i, hands its text over and makes room for another piece.
    std::string take(std::size_t i) {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return pieces_[i].ready; });
        if (failure_) {
            stopped_ = true;
            room_.notify_all();
            std::rethrow_exception(failure_);
        }
        std::string text = std::move(pieces_[i].text);
        ++joined_;
        room_.notify_all();
        return text;
    }

    // Stops the workers early (the joiner is leaving).
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        room_.notify_all();
    }

    std::size_t column_of(std::size_t i) const { return pieces_[i].column; }

private:
    struct Piece {
        std::size_t column, first, last;
        std::string text;
        bool ready;
    };
    const std::vector<SeriesColumn>& columns_;
    std::vector<Piece> pieces_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::size_t next_ = 0, joined_ = 0;
    bool stopped_ = false;
    std::exception_ptr failure_;
};

void write_series(JsonWriter& out, const std::vector<SeriesColumn>& columns) {
    out.key("series").begin_object();
    SeriesPieces pieces(columns);
    if (pieces.size() <= columns.size()) {
        // A short flight is written here and now: threads would cost more than they save.
        for (const SeriesColumn& column : columns) {
            out.key(column.name).begin_array();
            column.append(out.buffer(), 0, column.size);
            out.end_array();
            column.release();
        }
        out.end_object();
        return;
    }

    const unsigned threads = std::min(most_series_threads, std::max(1u, std::thread::hardware_concurrency()));
    std::vector<std::thread> workers;
    workers.reserve(threads);
    struct Joiner {
        SeriesPieces& pieces;
        std::vector<std::thread>& workers;
        ~Joiner() {
            pieces.stop();
            for (auto& w : workers) w.join();
        }
    } joiner{pieces, workers};
    for (unsigned t = 0; t < threads; ++t) workers.emplace_back([&pieces] { pieces.work(); });

    std::size_t i = 0;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        out.key(columns[c].name).begin_array();
        for (bool first = true; i < pieces.size() && pieces.column_of(i) == c; ++i, first = false) {
            const std::string text = pieces.take(i);
            if (!first) out.buffer().push_back(',');
            out.buffer().append(text);
        }
        out.end_array();
        columns[c].release();
    }
    out.end_object();
}

}  // namespace

void write_series_member(JsonWriter& out, const FlightSeries& series) {
    write_series(out, series_columns(series, false));
}

void write_series_member(JsonWriter& out, FlightSeries&& series) {
    write_series(out, series_columns(series, true));
}

}  // namespace skyvane

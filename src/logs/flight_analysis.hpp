#pragma once
// What a flight shows: its events, the field on the pad, the firing point with the tilt of the
// rocket's axis, the spin about that axis, per-sample series and a few summary values.
// x is the board's long axis (the rocket's axis); fields are in mG.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "board/board_records.hpp"
#include "core/big_buffers.hpp"
#include "logs/flights.hpp"
#include "core/json_writer.hpp"

namespace skyvane {

struct FlightEvent {
    double t_s = 0.0;
    BoardState state = BoardState::safe;
    std::string text;
};

// The mean field of the qualifying samples.
struct PadReading {
    double magnitude_mg = 0.0;
    double axial = 0.0;  // axial fraction of the mean field, -1 to 1
    double dip_deg = 0.0;
};

struct FireRecord {
    double t_s = 0.0;
    std::optional<double> axial;
    std::optional<double> angle_deg;
    double bank_v = 0.0;   // just before firing
    double match_v = 0.0;  // just before firing
    std::optional<double> tilt_min_deg;
    std::optional<double> tilt_max_deg;
    std::optional<double> tilt_deg;  // for the given bearing
    std::optional<double> spin_rev_s;
};

struct SpinSummary {
    double peak_rev_s = 0.0;
    double mean_rev_s = 0.0;
    double turns = 0.0;
    bool clockwise = false;  // the sideways field turning from +y towards +z
    std::optional<std::array<double, 2>> offset_mg;  // the fitted centre (y, z), when one was fitted
};

// A column of numbers of which some entries have none. Kept as plain doubles, with NaN standing
// for "none" (no value the analysis computes is ever NaN), so a long flight's columns stay half
// the size of a list of optionals.
class OptionalColumn {
public:
    OptionalColumn() = default;
    // n entries, all without a value.
    explicit OptionalColumn(std::size_t n) {
        reserve_big(values_, n);
        values_.assign(n, none());
    }

    std::size_t size() const { return values_.size(); }
    bool empty() const { return values_.empty(); }
    std::optional<double> operator[](std::size_t i) const { return entry(values_[i]); }
    bool has(std::size_t i) const { return !std::isnan(values_[i]); }
    void set(std::size_t i, double value) { values_[i] = value; }
    void push_back(std::optional<double> value) { values_.push_back(value ? *value : none()); }
    void reserve(std::size_t n) { values_.reserve(n); }
    // Lets go of the entries and their memory.
    void release() { std::vector<double>().swap(values_); }

    class const_iterator {
    public:
        using value_type = std::optional<double>;
        using reference = std::optional<double>;
        using pointer = void;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;
        const_iterator() = default;
        explicit const_iterator(const double* at) : at_(at) {}
        std::optional<double> operator*() const { return entry(*at_); }
        const_iterator& operator++() {
            ++at_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++at_;
            return before;
        }
        bool operator==(const const_iterator&) const = default;

    private:
        const double* at_ = nullptr;
    };
    const_iterator begin() const { return const_iterator(values_.data()); }
    const_iterator end() const { return const_iterator(values_.data() + values_.size()); }

private:
    static constexpr double none() { return std::numeric_limits<double>::quiet_NaN(); }
    static std::optional<double> entry(double v) { return std::isnan(v) ? std::nullopt : std::optional<double>(v); }
    std::vector<double> values_;
};

// One entry per sample, in sample order.
struct FlightSeries {
    std::vector<double> t_s;
    OptionalColumn axial;
    OptionalColumn angle_deg;
    OptionalColumn magnitude_mg;
    OptionalColumn spin_rev_s;
    std::vector<double> bank_v;
    std::vector<double> battery_v;
    std::vector<double> match_v;
    std::vector<std::uint8_t> state;  // BoardState codes
};

struct FlightAnalysis {
    std::uint32_t analysis_version = 2;
    std::uint64_t samples = 0;
    std::uint64_t damaged = 0;
    double duration_s = 0.0;
    std::optional<std::string> firmware;            // "0.3.0" from the header
    std::optional<std::array<double, 3>> bias_mg;   // the recorded calibration, unless all zero
    double threshold = 0.22;
    std::uint32_t hold_ms = 120;
    bool fired = false;
    std::optional<BoardState> ended_in;  // state of the last sample with the jumper fitted
    std::vector<FlightEvent> events;
    std::optional<PadReading> pad;
    std::optional<FireRecord> fire;
    std::optional<SpinSummary> spin;
    std::optional<double> battery_min_v;
    std::optional<double> bank_max_v;
    std::optional<double> bearing_deg;  // as the caller gave it
    FlightSeries series;
};

// What the log list shows of a flight: four values of its analysis, worked out on their own (no
// columns, no spin) exactly as analyse_flight works them out.
struct FlightOutline {
    std::uint64_t samples = 0;
    double duration_s = 0.0;
    bool fired = false;
    std::optional<BoardState> ended_in;
};
FlightOutline outline_flight(const Flight& flight);

// Analyses one flight. `bearing_deg` (0 to 360, from magnetic north, already checked by the
// caller) is the direction of the launch; without it there is no `tilt_deg`. Never fails.
FlightAnalysis analyse_flight(const Flight& flight, std::optional<double> bearing_deg);

// The rotation step of each sample's sideways field (y, z) about the centre (c_y, c_z), in
// radians from -pi to pi: entry j has one when samples j-1 and j both have a usable sideways
// reading; entry 0 never has one.
std::vector<std::optional<double>> spin_steps(std::span<const Sample> samples, double centre_y, double centre_z);

// JSON of the analysis's parts: a FlightEvent object, and the members "pad", "fire", "spin"
// (each its object or null) and "series", each written with its key into an open object.
void write_flight_event(JsonWriter& out, const FlightEvent& event);
void write_pad_member(JsonWriter& out, const std::optional<PadReading>& pad);
void write_fire_member(JsonWriter& out, const std::optional<FireRecord>& fire);
void write_spin_member(JsonWriter& out, const std::optional<SpinSummary>& spin);
void write_series_member(JsonWriter& out, const FlightSeries& series);
// The same, letting go of each column once it is written.
void write_series_member(JsonWriter& out, FlightSeries&& series);

// The member "series" as JSON, measured before it is written, so that a reply can be given its
// final size before anything goes into it; then each value is written once, straight into its
// place in the writer's text. A long flight's columns are measured and written in pieces on the
// shared workers (core/parallel.hpp).
class SeriesJson {
public:
    explicit SeriesJson(const FlightSeries& series);
    // Bytes the member takes at most (its key, and a comma before it, included).
    std::size_t size() const { return size_; }
    // Writes the member into an open object; `series` must be the series measured.
    void write(JsonWriter& out, const FlightSeries& series) const;
    // The same, letting go of each column once it is written.
    void write(JsonWriter& out, FlightSeries&& series) const;

private:
    template <class Series>
    void write_columns(JsonWriter& out, Series& series) const;
    std::vector<std::vector<std::size_t>> piece_bytes_;  // per column, the bytes of each piece
    std::size_t size_ = 0;
};

}  // namespace skyvane

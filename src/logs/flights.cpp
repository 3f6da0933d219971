#include "logs/flights.hpp"

#include <algorithm>
#include <utility>

#include "core/big_buffers.hpp"
#include "core/parallel.hpp"

namespace skyvane {
namespace {

bool is_erased(const RawRecord& record) {
    return std::all_of(record.bytes.begin(), record.bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// What a record is to the splitting, worked out once.
enum class RecordRole : std::uint8_t { skipped, damaged, header, calibration, vector, sample };

RecordRole role_of(const RawRecord& record) {
    if (is_erased(record)) return RecordRole::skipped;
    if (!crc_matches(record)) return RecordRole::damaged;
    switch (record.kind()) {
        case static_cast<std::uint8_t>(RecordKind::header): return RecordRole::header;
        case static_cast<std::uint8_t>(RecordKind::calibration): return RecordRole::calibration;
        case static_cast<std::uint8_t>(RecordKind::vector): return RecordRole::vector;
        case static_cast<std::uint8_t>(RecordKind::sample):
            // States 6 and 7 mark a damaged sample.
            return (record.flags() & 0x07) > 5 ? RecordRole::damaged : RecordRole::sample;
        default: return RecordRole::skipped;  // kinds 4 to 7: records this application does not know
    }
}

// The splitting rules, apart from what is kept of each flight: it tells when the flight under
// construction ends.
class FlightCutter {
public:
    // Before a header: true when the flight under construction must be closed first.
    bool header_closes() {
        const bool close = has_header_ || has_samples_;
        if (close) has_samples_ = false;
        has_header_ = true;
        return close;
    }
    // Before a sample: true when the flight under construction must be closed first.
    bool sample_closes(const RawRecord& record) {
        const std::uint32_t t_ms = record.t_ms();
        const bool close = has_samples_ && (!last_jumper_ || t_ms < last_t_ms_);
        if (close) has_header_ = false;
        has_samples_ = true;
        last_jumper_ = (record.flags() & 0x08) != 0;
        last_t_ms_ = t_ms;
        return close;
    }
    // At the end: whether the flight under construction is kept.
    bool last_is_kept() const { return has_header_ || has_samples_; }

private:
    bool has_header_ = false;
    bool has_samples_ = false;
    bool last_jumper_ = false;
    std::uint32_t last_t_ms_ = 0;
};

}  // namespace

Sample decode_sample(const RawRecord& record) {
    Sample s;
    s.t_ms = record.t_ms();
    s.bx = record.signed_word(0);
    s.by = record.signed_word(1);
    s.bz = record.signed_word(2);
    s.bank = record.word(3);
    s.battery = record.byte12();
    s.match = record.byte13();
    const std::uint8_t flags = record.flags();
    s.state = static_cast<std::uint8_t>(flags & 0x07);
    s.jumper = (flags & 0x08) != 0;
    s.valid = (flags & 0x10) != 0;
    return s;
}

LogHeader decode_header(const RawRecord& record) {
    LogHeader h;
    h.t_ms = record.t_ms();
    h.firmware = Version{record.bytes[4], record.bytes[5], record.bytes[6]};
    h.protocol = record.bytes[7];
    h.threshold_milli = record.word(2);
    h.hold_ms = record.word(3);
    h.byte12 = record.byte12();
    h.byte13 = record.byte13();
    return h;
}

LogCalibration decode_calibration(const RawRecord& record) {
    return LogCalibration{record.t_ms(), record.signed_word(0), record.signed_word(1), record.signed_word(2)};
}

LogVector decode_vector(const RawRecord& record) {
    return LogVector{record.t_ms(), record.signed_word(0), record.signed_word(1), record.signed_word(2)};
}

std::vector<Flight> decode_flights(std::span<const RawRecord> records) {
    // First pass: each record's role (stretches of records on the shared workers), and how many
    // samples each flight will hold, so that every flight's sample list is allocated once at its
    // final size.
    std::vector<RecordRole> roles(records.size());
    parallel_chunks(records.size(), 16384, [&](std::size_t first, std::size_t last) {
        for (std::size_t i = first; i < last; ++i) roles[i] = role_of(records[i]);
    });
    std::vector<std::size_t> sample_counts(1, 0);
    {
        FlightCutter cutter;
        for (std::size_t i = 0; i < records.size(); ++i) {
            bool closes = false;
            if (roles[i] == RecordRole::header) closes = cutter.header_closes();
            if (roles[i] == RecordRole::sample) closes = cutter.sample_closes(records[i]);
            if (closes) sample_counts.push_back(0);
            if (roles[i] == RecordRole::sample) ++sample_counts.back();
        }
    }

    // Second pass: build the flights.
    std::vector<Flight> flights;
    flights.reserve(sample_counts.size());
    Flight current;
    reserve_big(current.samples, sample_counts[0]);
    auto close_current = [&] {
        flights.push_back(std::move(current));
        current = Flight{};
        if (flights.size() < sample_counts.size()) reserve_big(current.samples, sample_counts[flights.size()]);
    };
    FlightCutter cutter;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RawRecord& record = records[i];
        switch (roles[i]) {
            case RecordRole::skipped: break;
            case RecordRole::damaged: ++current.damaged; break;
            case RecordRole::header:
                if (cutter.header_closes()) close_current();
                current.header = decode_header(record);
                break;
            case RecordRole::calibration: current.calibration = decode_calibration(record); break;
            case RecordRole::vector: current.vector = decode_vector(record); break;
            case RecordRole::sample:
                if (cutter.sample_closes(record)) close_current();
                current.samples.push_back(decode_sample(record));
                break;
        }
    }
    if (cutter.last_is_kept()) flights.push_back(std::move(current));
    return flights;
}

}  // namespace skyvane

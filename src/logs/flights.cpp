#include "logs/flights.hpp"

#include <algorithm>
#include <utility>

namespace skyvane {
namespace {

bool is_erased(const RawRecord& record) {
    return std::all_of(record.bytes.begin(), record.bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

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
    std::vector<Flight> flights;
    Flight current;
    auto close_current = [&] {
        flights.push_back(std::move(current));
        current = Flight{};
    };

    for (const RawRecord& record : records) {
        if (is_erased(record)) continue;
        if (!crc_matches(record)) {
            ++current.damaged;
            continue;
        }
        switch (record.kind()) {
            case static_cast<std::uint8_t>(RecordKind::header):
                if (current.header || !current.samples.empty()) close_current();
                current.header = decode_header(record);
                break;
            case static_cast<std::uint8_t>(RecordKind::calibration):
                current.calibration = decode_calibration(record);
                break;
            case static_cast<std::uint8_t>(RecordKind::vector):
                current.vector = decode_vector(record);
                break;
            case static_cast<std::uint8_t>(RecordKind::sample): {
                const Sample sample = decode_sample(record);
                if (sample.state > 5) {
                    ++current.damaged;
                    break;
                }
                if (!current.samples.empty()) {
                    const Sample& last = current.samples.back();
                    if (!last.jumper || sample.t_ms < last.t_ms) close_current();
                }
                current.samples.push_back(sample);
                break;
            }
            default:  // kinds 4 to 7: records this application does not know
                break;
        }
    }
    if (current.header || !current.samples.empty()) flights.push_back(std::move(current));
    return flights;
}

}  // namespace skyvane

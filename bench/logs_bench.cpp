// Flight logs: decoding and analysing a full board log, and summarising a library of logs.
//
// Targets on the development machine:
//   BM_DecodeAndAnalyseFullSimLog  decode_record_text + decode_flights + analyse_flight of a full
//                                  262,144-record log of the simulated board (its flights, one
//                                  after another, until the log is full): under 60 ms
//   BM_SummariseLibrary            list, read and summarise 200 logs of 5,000 records: under 0.5 s
// BM_DecodeAndAnalyseFullLog/1 is the extreme case of one flight filling the whole log; its time
// is mostly the system's first touch of the ~30 MB the decoded flight and its analysis hold.
#include <benchmark/benchmark.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "board/sim_board.hpp"
#include "logs/flight_analysis.hpp"
#include "logs/flights.hpp"
#include "logs/library.hpp"
#include "logs/log_file.hpp"
#include "logs/log_summary.hpp"
#include "core/files.hpp"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace skyvane {
namespace {

constexpr std::size_t full_log_records = 262144;

// A fresh folder under the system's temporary folder, removed when the object goes.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "skyvane-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}


std::uint16_t bits(std::int32_t v) { return static_cast<std::uint16_t>(static_cast<std::int16_t>(v)); }

// One recording of `records` records like the board's: header, vector, calibration, then samples
// every 14 ms: on the pad, armed, fired, locked out while spinning off-centre, jumper out at the end.
void append_flight(std::vector<RawRecord>& out, std::size_t records, std::uint32_t start_ms) {
    out.push_back(make_raw_record(start_ms, 0x0300, 0x0200, 220, 120, 20, 30, 1 << 5));
    out.push_back(make_raw_record(start_ms, bits(310), bits(-95), bits(12), 0, 0, 0, 2 << 5));
    out.push_back(make_raw_record(start_ms, bits(509), bits(2480), bits(-30), 0, 0, 0, 3 << 5));
    const std::size_t samples = records - 3;
    double roll = 0.0;
    for (std::size_t i = 0; i < samples; ++i) {
        const double t = static_cast<double>(i) * 0.014;
        const std::uint8_t state = i < 200 ? 1 : i < 500 ? 2 : i < 518 ? 3 : 4;
        const bool jumper = i + 1 < samples;
        roll += 2.5 * 2 * 3.141592653589793 * 0.014;
        const double tilt = std::fmod(t, 90.0) * 0.02;
        const double x = 462.2 * std::cos(tilt) + 14;
        const double y = 215.5 * std::cos(roll) + 22;
        const double z = 215.5 * std::sin(roll) - 17;
        const auto flags = static_cast<std::uint8_t>(state | (jumper ? 0x08 : 0) | 0x10);
        out.push_back(make_raw_record(start_ms + static_cast<std::uint32_t>(i) * 14,
                                      bits(static_cast<std::int32_t>(std::lround(x / 0.244140625))),
                                      bits(static_cast<std::int32_t>(std::lround(y / 0.244140625))),
                                      bits(static_cast<std::int32_t>(std::lround(z / 0.244140625))),
                                      static_cast<std::uint16_t>(state == 2 ? 11600 : 300), 79, 78, flags));
    }
}

std::vector<RawRecord> synthetic_log(std::size_t records, std::size_t flights) {
    std::vector<RawRecord> out;
    out.reserve(records);
    const std::size_t per_flight = records / flights;
    for (std::size_t f = 0; f < flights; ++f) {
        const std::size_t size = f + 1 == flights ? records - out.size() : per_flight;
        append_flight(out, size, static_cast<std::uint32_t>(f) * 10'000'000u);
    }
    return out;
}

std::string log_file_text(const std::string& records) {
    return R"({"format":"tarnwick.skyvane.log","version":1,"generator":"Skyvane 0.3.0",)"
           R"("downloaded":"2024-05-01T12:30:45Z","board":{"firmware":{"hardware_rev":"B","version":)"
           R"({"major":0,"minor":3,"patch":0},"protocol":2},"serial":"51A0B0A2D00C0FFE"},"records":")" +
           records + "\"}\n";
}

// The simulated board's log filled to the last record with its two recorded flights, flown
// again and again.
std::vector<RawRecord> full_sim_log() {
    const auto board = make_sim_board(0);
    for (std::size_t i = 0; board->records.size() < sim_log_capacity; ++i)
        sim_record_flight(*board, sim_builtin_flights[i % 2]);
    return board->records;
}

void decode_and_analyse(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto records = decode_record_text(text);
        const std::vector<Flight> flights = decode_flights(records.value());
        records = std::vector<RawRecord>{};
        double checksum = 0;
        for (const Flight& flight : flights) {
            const FlightAnalysis analysis = analyse_flight(flight, 90.0);
            checksum += analysis.duration_s + (analysis.spin ? analysis.spin->turns : 0.0);
        }
        benchmark::DoNotOptimize(checksum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(full_log_records));
}

void BM_DecodeAndAnalyseFullSimLog(benchmark::State& state) {
    const std::vector<RawRecord> records = full_sim_log();
    state.counters["flights"] = static_cast<double>(decode_flights(records).size());
    decode_and_analyse(state, records_hex_text(records));
}
BENCHMARK(BM_DecodeAndAnalyseFullSimLog)->Unit(benchmark::kMillisecond);

void BM_DecodeRecordText(benchmark::State& state) {
    const std::string text = records_hex_text(synthetic_log(full_log_records, 8));
    for (auto _ : state) {
        auto records = decode_record_text(text);
        benchmark::DoNotOptimize(records.value().data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_DecodeRecordText)->Unit(benchmark::kMillisecond);

// Synthetic logs of the same size: one flight holding the whole log (the largest analysis there
// can be), and eight flights.
void BM_DecodeAndAnalyseFullLog(benchmark::State& state) {
    decode_and_analyse(state, records_hex_text(synthetic_log(full_log_records, static_cast<std::size_t>(state.range(0)))));
}
BENCHMARK(BM_DecodeAndAnalyseFullLog)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond);

// Many samples sharing each time: every window is the same for a whole run of samples, so the
// rate window must not be summed again for each of them (linear, not quadratic).
void BM_AnalyseEqualTimes(benchmark::State& state) {
    Flight flight;
    const auto n = static_cast<std::size_t>(state.range(0));
    for (std::size_t i = 0; i < n; ++i) {
        Sample s;
        s.t_ms = static_cast<std::uint32_t>(i / 1000) * 100;  // runs of 1,000 samples at one time
        s.state = 2;
        s.jumper = true;
        s.valid = true;
        const double roll = static_cast<double>(i) * 0.3;
        s.bx = 300;
        s.by = static_cast<std::int16_t>(std::lround(400 * std::cos(roll)));
        s.bz = static_cast<std::int16_t>(std::lround(400 * std::sin(roll)));
        flight.samples.push_back(s);
    }
    for (auto _ : state) {
        const FlightAnalysis analysis = analyse_flight(flight, std::nullopt);
        benchmark::DoNotOptimize(analysis.spin);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AnalyseEqualTimes)->Arg(25000)->Arg(100000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void BM_ReadFullLogFile(benchmark::State& state) {
    ScratchFolder dir;
    const auto path = dir.path() / "full.zeplog";
    write_file(path, log_file_text(records_hex_text(synthetic_log(full_log_records, 4))));
    for (auto _ : state) {
        auto log = read_log_file(path);
        benchmark::DoNotOptimize(log.value().records.data());
    }
}
BENCHMARK(BM_ReadFullLogFile)->Unit(benchmark::kMillisecond);

void BM_SummariseLibrary(benchmark::State& state) {
    ScratchFolder documents;
    const auto folder = logs_folder(documents.path());
    std::filesystem::create_directories(folder);
    const std::string text = log_file_text(records_hex_text(synthetic_log(5000, 2)));
    for (int i = 0; i < 200; ++i) write_file(folder / ("log " + std::to_string(i) + ".zeplog"), text);
    for (auto _ : state) {
        std::string json = "[";
        for (const auto& path : list_log_files(std::filesystem::directory_iterator(folder))) {
            const auto log = read_log_file(path);
            const LogSummary summary = summarise_log(path.filename().string(), log.value());
            if (json.size() > 1) json += ",";
            json += serialize_log_summary(summary);
        }
        json += "]";
        benchmark::DoNotOptimize(json.data());
    }
}
BENCHMARK(BM_SummariseLibrary)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace skyvane

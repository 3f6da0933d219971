// Log commands: a full-log download from the simulated board, and the flight command on the
// longest flight a log can hold. Every benchmark runs under the hosts' allocator setting
// (bench/main.cpp).
//
// Targets on the development machine:
//   BM_DownloadFullSimLog  262,144 records in 128 chunks from the simulated board, saved and
//                          summarised: under 1.5 s wall and 150 MB peak memory. Counters:
//                          board_share (the part of the time spent inside the simulated board's
//                          link: its model, its replies and its queue), peak_mb (the process's
//                          peak resident memory during the download).
//   BM_FlightCommandRepeated
//                          flight on a 262,141-sample flight as a host runs it, again and again
//                          in one long-lived process (the window's path when a flight is opened
//                          again): dispatched by name, its body on the blocking pool, its 24 MB
//                          reply handed back and let go. Under 150 ms a call, with resident
//                          memory back at the same level after every call. Counters:
//                          first_ms (the first call, which meets every buffer fresh), rss_mb
//                          (resident memory after the first call), growth_mb (the most it stood
//                          above that after a later call: no growth means about 0).
//   BM_FlightCommand       the same flight command called directly (no target).
//   BM_FlightCommandFreshProbe
//                          the same flight command in a fresh skyvane-probe process, its reply
//                          written to a file: a reasonable peak (it was 38.6 MiB) and wall time.
//                          Counters (the worst of the runs): wall_ms (start to exit of the
//                          process), cpu_ms (its processor time, which a busy machine disturbs
//                          less), peak_mb (the probe's own peak resident memory, read from its
//                          /proc status as it exits), reply_mb.
//   BM_FlightCsvTable      the CSV table of the same flight (no target).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>

#include "board/connection.hpp"
#include "board/sim_board.hpp"
#include "board/sim_link.hpp"
#include "logs/csv_export.hpp"
#include "logs/download.hpp"
#include "logs/flight_analysis.hpp"
#include "logs/flight_view.hpp"
#include "logs/library.hpp"
#include "logs/log_file.hpp"
#include "logs/log_fixtures.hpp"
#include "logs/log_summary.hpp"
#include "support/scripted_link.hpp"
#include "core/files.hpp"
#include "app/commands.hpp"
#include "app/service.hpp"
#include "platform/memory.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

// A fresh folder under the system's temporary folder, removed when the object goes.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = (fs::temp_directory_path() / "skyvane-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Resident memory from /proc/self/status: "VmHWM" (peak) or "VmRSS" (now), in MB.
double status_mb(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
    return 0.0;
}

// Starts a new peak of resident memory from what is resident now.
void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Counts the time spent inside the link it wraps.
class TimedLink final : public LineLink {
public:
    TimedLink(std::unique_ptr<LineLink> inner, Steady::duration& spent) : inner_(std::move(inner)), spent_(spent) {}
    Outcome send_line(std::string_view text) override {
        const auto start = Steady::now();
        Outcome sent = inner_->send_line(text);
        spent_ += Steady::now() - start;
        return sent;
    }
    LineRead read_line(std::chrono::milliseconds timeout) override {
        const auto start = Steady::now();
        LineRead read = inner_->read_line(timeout);
        spent_ += Steady::now() - start;
        return read;
    }

private:
    std::unique_ptr<LineLink> inner_;
    Steady::duration& spent_;
};

void BM_DownloadFullSimLog(benchmark::State& state) {
    ScratchFolder dir;
    auto svc = make_service(dir.path(), std::nullopt, std::make_shared<ManualClock>());
    Steady::duration in_board{};
    auto link = std::make_unique<TimedLink>(open_sim_link(svc->simulator), in_board);
    {
        std::lock_guard lock(svc->simulator->mutex);
        SimBoard& board = *svc->simulator->board;
        for (int i = 0; board.records.size() < sim_log_capacity; ++i)
            sim_record_flight(board, sim_builtin_flights[i % 2]);
    }
    auto connection = identify_board("sim", std::move(link));
    if (!connection) {
        state.SkipWithError(connection.error().c_str());
        return;
    }
    svc->connection.connection = std::move(connection).value();
    const ProgressSink sink(nullptr);

    Steady::duration total{};
    double peak_mb = 0.0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(logs_folder(dir.path()));
        in_board = {};
        reset_peak_memory();
        state.ResumeTiming();
        const auto start = Steady::now();
        auto summary = download_log(*svc, svc->documents_dir, svc->product_label, sink);
        total = Steady::now() - start;
        if (!summary || summary->records != sim_log_capacity) {
            state.SkipWithError(summary ? "not a full log" : summary.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(summary);
        state.PauseTiming();
        peak_mb = std::max(peak_mb, status_mb("VmHWM"));
        state.ResumeTiming();
    }
    state.counters["board_share"] = std::chrono::duration<double>(in_board) / std::chrono::duration<double>(total);
    state.counters["peak_mb"] = peak_mb;
}
BENCHMARK(BM_DownloadFullSimLog)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A library holding one log whose only flight has 262,141 samples.
struct LongFlightLibrary {
    ScratchFolder dir;
    std::shared_ptr<Service> svc = make_service(dir.path(), std::nullopt);
    const std::string name = "long.zeplog";

    LongFlightLibrary() {
        const auto records = test::flight_records({1000, 262141, 2});
        LogFile log{"tarnwick.skyvane.log", 1, "Skyvane 0.3.0", "2024-05-01T12:30:45Z", test::test_ident(), {}};
        log.records.reserve(records.size() * 32);
        for (const auto& r : records) log.records += test::hex_record(r);
        fs::create_directories(logs_folder(dir.path()));
        std::ofstream(logs_folder(dir.path()) / name, std::ios::binary) << serialize_log_file(log);
    }
};

void BM_FlightCommand(benchmark::State& state) {
    LongFlightLibrary library;
    for (auto _ : state) {
        auto reply = flight_task(library.svc->documents_dir, library.name, 0, 45.0);
        if (!reply) {
            state.SkipWithError(reply.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(reply->data());
    }
}
BENCHMARK(BM_FlightCommand)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FlightCommandRepeated(benchmark::State& state) {
    LongFlightLibrary library;
    TaskRuntime runtime;
    Backend backend{library.svc, nullptr, &runtime};
    const nlohmann::json args = {{"file", library.name}, {"index", 0}, {"bearing", 45.0}};
    // One call as a host makes it; the reply is let go as soon as it has arrived.
    auto call = [&]() -> bool {
        std::promise<bool> answered;
        CommandCall flight;
        flight.name = "flight";
        flight.args = args;
        flight.answer = [&answered](bool resolved, std::string reply) {
            const bool whole = resolved && reply.size() > 20'000'000;
            std::string().swap(reply);  // let go before the caller looks at the memory
            answered.set_value(whole);
        };
        auto done = answered.get_future();
        dispatch_or_reject(backend, std::move(flight));
        return done.get();
    };
    // The allocator as the window and the test host set it; the probe's setting again at the end.
    keep_large_blocks_for_reuse();
    struct ProbeSettingAgain {
        ~ProbeSettingAgain() {
            return_large_blocks_to_the_system();
            release_unused_memory();
        }
    } probe_setting_again;
    const auto first_start = Steady::now();
    if (!call()) {
        state.SkipWithError("the flight command failed");
        return;
    }
    const double first_ms = std::chrono::duration<double, std::milli>(Steady::now() - first_start).count();
    // A second call lets each worker take its share of memory; from there on nothing should grow.
    if (!call()) {
        state.SkipWithError("the flight command failed");
        return;
    }
    const double rss_mb = status_mb("VmRSS");
    double growth_mb = 0.0;
    for (auto _ : state) {
        if (!call()) {
            state.SkipWithError("the flight command failed");
            return;
        }
        state.PauseTiming();
        growth_mb = std::max(growth_mb, status_mb("VmRSS") - rss_mb);
        state.ResumeTiming();
    }
    state.counters["first_ms"] = first_ms;
    state.counters["rss_mb"] = rss_mb;
    state.counters["growth_mb"] = growth_mb;
}
BENCHMARK(BM_FlightCommandRepeated)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// A process's own peak resident memory ("VmHWM" of /proc/PID/status) in kB; 0 when unknown.
long process_peak_kb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Runs skyvane-probe on `script` with its output into `reply`; false when it could not run or
// did not end well. The probe runs traced, stopped once as it exits, while its memory is still
// its own: its peak then goes to `peak_kb`. (The peak the system reports after the end, in
// ru_maxrss, starts from the size of the process that started it.)
bool run_probe_into(const fs::path& documents, const fs::path& script, const fs::path& reply, long& peak_kb,
                    double& cpu_ms) {
    std::string program = SKYVANE_PROBE, option = "--documents", folder = documents.string();
    char* argv[] = {program.data(), option.data(), folder.data(), nullptr};
    const int in = ::open(script.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(reply.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0) {
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(127);
        ::execve(program.c_str(), argv, environ);
        ::_exit(127);
    }
    ::close(in);
    ::close(out);
    if (pid < 0) return false;
    int status = 0;
    rusage usage{};
    bool exit_stop_seen = false;
    // The first stop is the exec; from there on the probe stops once more as it exits.
    if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) return false;
    ::ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
    ::ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    for (;;) {
        if (::wait4(pid, &status, 0, &usage) != pid) return false;
        if (WIFEXITED(status) || WIFSIGNALED(status)) break;
        if (!WIFSTOPPED(status)) continue;
        long signal = WSTOPSIG(status);
        if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
            peak_kb = process_peak_kb(pid);
            exit_stop_seen = true;
            signal = 0;
        }
        ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(signal));
    }
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
    return exit_stop_seen && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void BM_FlightCommandFreshProbe(benchmark::State& state) {
    LongFlightLibrary library;
    const fs::path script = library.dir.path() / "script.txt";
    const fs::path reply = library.dir.path() / "reply.txt";
    std::ofstream(script) << "flight {\"file\":\"" << library.name << "\",\"index\":0,\"bearing\":45.0}\n";
    double wall_ms = 0.0, peak_mb = 0.0, cpu_ms = 0.0;
    for (auto _ : state) {
        long peak_kb = 0;
        double cpu = 0.0;
        const auto start = Steady::now();
        const bool ran = run_probe_into(library.dir.path(), script, reply, peak_kb, cpu);
        cpu_ms = std::max(cpu_ms, cpu);
        wall_ms = std::max(wall_ms, std::chrono::duration<double, std::milli>(Steady::now() - start).count());
        if (!ran) {
            state.SkipWithError("the probe did not run to its end");
            return;
        }
        peak_mb = std::max(peak_mb, static_cast<double>(peak_kb) / 1024.0);
    }
    std::ifstream answer(reply, std::ios::binary);
    std::string first(3, '\0');
    answer.read(first.data(), 3);
    if (first != "ok ") state.SkipWithError("the flight command failed");
    state.counters["wall_ms"] = wall_ms;
    state.counters["cpu_ms"] = cpu_ms;
    state.counters["peak_mb"] = peak_mb;
    state.counters["reply_mb"] = static_cast<double>(fs::file_size(reply)) / 1e6;
}
BENCHMARK(BM_FlightCommandFreshProbe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_FlightCsvTable(benchmark::State& state) {
    LongFlightLibrary library;
    auto opened = open_flight(library.svc->documents_dir, library.name, 0);
    const FlightAnalysis analysis = analyse_flight(opened->flight, std::nullopt);
    for (auto _ : state) {
        std::string table = format_flight_csv(opened->flight, analysis);
        benchmark::DoNotOptimize(table.data());
    }
}
BENCHMARK(BM_FlightCsvTable)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace skyvane

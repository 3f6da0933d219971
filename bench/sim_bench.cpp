// The simulated board's costly moments: creating it (two recorded flights), queuing a DUMP of
// a full log, and a `live` poll through the whole command path.
// Targets: creation under 20 ms; a full 262,144-record DUMP queued under 150 ms; `live` under 5 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>

#include "board/sim_board.hpp"
#include "board/sim_link.hpp"
#include "app/commands.hpp"

namespace skyvane {
namespace {

void BM_SimBoardCreation(benchmark::State& state) {
    for (auto _ : state) {
        auto board = make_sim_board(0);
        benchmark::DoNotOptimize(board->records.data());
    }
    state.SetLabel("target < 20 ms");
}
BENCHMARK(BM_SimBoardCreation)->Unit(benchmark::kMillisecond);

void BM_SimFullLogDump(benchmark::State& state) {
    auto clock = std::make_shared<ManualClock>();
    auto slot = std::make_shared<SimulatorSlot>(clock);
    auto link = open_sim_link(slot);
    {
        // Fill the log to its limit with the board's own records, repeated.
        std::lock_guard lock(slot->mutex);
        auto& records = slot->board->records;
        const std::size_t flown = records.size();
        while (records.size() < sim_log_capacity) records.push_back(records[records.size() % flown]);
    }
    for (auto _ : state) {
        if (!link->send_line("DUMP 0 262144").ok()) state.SkipWithError("DUMP was refused");
        state.PauseTiming();
        {
            std::lock_guard lock(slot->mutex);
            if (slot->board->replies.size() != sim_log_capacity + 2) state.SkipWithError("DUMP sent the wrong lines");
            slot->board->replies.clear();
        }
        state.ResumeTiming();
    }
    state.SetLabel("target < 150 ms");
}
BENCHMARK(BM_SimFullLogDump)->Unit(benchmark::kMillisecond);

// Runs one command to its answer; true when it resolved.
bool call_command(Backend& backend, const std::string& name, nlohmann::json args, std::string* reply = nullptr) {
    std::promise<std::pair<bool, std::string>> answered;
    auto answer = answered.get_future();
    CommandCall call{name, std::move(args), [&answered](bool ok, std::string json) {
                         answered.set_value({ok, std::move(json)});
                     }};
    dispatch_or_reject(backend, std::move(call));
    auto [ok, json] = answer.get();
    if (reply) *reply = std::move(json);
    return ok;
}

void BM_SimLiveThroughCommands(benchmark::State& state) {
    if (!find_command("connect") || !find_command("live")) {
        state.SkipWithError("connect and live are not in the command table yet");
        for (auto _ : state) {
        }
        return;
    }
    // connect and live write no files; the Documents folder is only named.
    TaskRuntime runtime;
    Backend backend{make_service(std::filesystem::temp_directory_path(), std::nullopt), nullptr, &runtime};
    if (!call_command(backend, "connect", nlohmann::json{{"port", "sim"}})) {
        state.SkipWithError("connecting to sim failed");
        for (auto _ : state) {
        }
        return;
    }
    for (auto _ : state) {
        std::string reply;
        if (!call_command(backend, "live", nlohmann::json::object(), &reply)) state.SkipWithError(reply.c_str());
    }
    state.SetLabel("target < 5 ms");
}
BENCHMARK(BM_SimLiveThroughCommands)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace skyvane

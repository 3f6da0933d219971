// Board link throughput: DUMP record lines parsed, STATUS replies parsed, and lines read
// through the serial link from a pseudo-terminal whose far end sends without pause.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "board/protocol.hpp"
#include "board/serial_link.hpp"

namespace {

using namespace skyvane;

// Builds `count` distinct record lines, each "R " followed by exactly 32 hex-style characters.
std::vector<std::string> dump_lines(std::size_t count) {
    std::vector<std::string> lines;
    lines.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char hex[33];
        const auto n = static_cast<std::uint32_t>(i);
        // Three 8-digit fields, four literal characters and a 4-digit field make exactly 32
        // characters, so the 33-byte buffer holds them with the terminator and nothing is cut off.
        std::snprintf(hex, sizeof hex, "%08x%08x%08xa5C3%04x", n, n * 2654435761u, ~n, n & 0xFFFFu);
        lines.push_back("R " + std::string(hex, 32));
    }
    return lines;
}

void BM_ParseDumpLine(benchmark::State& state) {
    const auto lines = dump_lines(4096);
    std::size_t i = 0;
    for (auto _ : state) {
        auto record = parse_dump_line(lines[i++ & 4095]);
        benchmark::DoNotOptimize(record);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseDumpLine);

void BM_ParseStatusReply(benchmark::State& state) {
    const std::string line =
        "state=0 bat=8123 cap=7500 cont=7400 arm=0 mx=100 my=-200 mz=300 mag=1 fault=0 t=123456 log=12/262144 "
        "logok=1 cal=1";
    for (auto _ : state) {
        auto status = parse_status_reply(line);
        benchmark::DoNotOptimize(status);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_ParseStatusReply);

void BM_ReadLineOverPseudoTerminal(benchmark::State& state) {
    int master = -1, slave = -1;
    char name[256];
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
        state.SkipWithError("no pseudo-terminal");
        return;
    }
    auto opened = open_board_port(name);
    if (!opened.ok()) {
        state.SkipWithError(opened.error().c_str());
        return;
    }
    std::unique_ptr<LineLink> link = std::move(opened).value();
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);

    std::string block;
    for (const auto& line : dump_lines(512)) block += line + "\r\n";
    std::atomic<bool> stop{false};
    // The far end writes the block over and over until `stop` is set. When the non-blocking write
    // takes nothing, it waits up to 10 ms for room, so the loop checks `stop` again without
    // spinning.
    std::thread board([&] {
        std::size_t at = 0;
        while (!stop) {
            const ssize_t n = ::write(master, block.data() + at, block.size() - at);
            if (n > 0) {
                // A partial write resumes mid-line on the next pass, and wrapping restarts the
                // block; for example, at = size - 10 with n = 10 gives 0.
                at = (at + static_cast<std::size_t>(n)) % block.size();
                continue;
            }
            pollfd room{master, POLLOUT, 0};
            ::poll(&room, 1, 10);
        }
    });

    std::size_t bytes = 0;
    for (auto _ : state) {
        LineRead read = link->read_line(std::chrono::milliseconds(1000));
        if (!read.ok() || !read->has_value()) {
            state.SkipWithError("no line");
            break;
        }
        // Adds the two bytes of the "\r\n" each line was sent with.
        bytes += (*read)->size() + 2;
    }
    // The writer must be stopped and joined before the link and both terminal ends go.
    stop = true;
    board.join();
    link.reset();
    ::close(master);
    ::close(slave);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
// Real time is used because the reads wait on another thread's I/O.
BENCHMARK(BM_ReadLineOverPseudoTerminal)->UseRealTime();

}  // namespace

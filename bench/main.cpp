// The benchmarks' main: the process takes the hosts' allocator setting first, so that what the
// benchmarks measure (fresh memory for every large buffer, given back when it is freed) is what
// the window, the probe and the test host do.
#include <benchmark/benchmark.h>

#include "platform/memory.hpp"

int main(int argc, char** argv) {
    skyvane::return_large_blocks_to_the_system();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

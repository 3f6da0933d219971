/*
 * Checks parallel_for, which runs a job for each index on shared worker threads and returns once
 * all have run, and parallel_chunks, which splits a range into contiguous stretches for the job.
 * Executions are counted with atomics or under a mutex because jobs run on several threads. The
 * tests cover an exception leaving a call, jobs that start nested calls, several callers at once,
 * and how stretch sizes relate to the grain.
 */
#include "core/parallel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace skyvane {
namespace {

TEST(ParallelFor, RunsEveryJobOnce) {
    for (const std::size_t count : {0u, 1u, 2u, 7u, 10000u}) {
        // One atomic per index catches both a skipped job (count 0) and a doubled one (count 2). A
        // count of 0 must return without calling the job at all.
        std::vector<std::atomic<int>> runs(count);
        parallel_for(count, [&](std::size_t i) { runs[i].fetch_add(1); });
        for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(runs[i].load(), 1) << "job " << i << " of " << count;
    }
}

TEST(ParallelFor, AFailingJobsExceptionReachesTheCaller) {
    std::atomic<int> ran{0};
    EXPECT_THROW(parallel_for(1000,
                              [&](std::size_t i) {
                                  ran.fetch_add(1);
                                  if (i == 10) throw std::runtime_error("job 10");
                              }),
                 std::runtime_error);
    // Only one run is required, because jobs other than index 10 may or may not run before the
    // exception reaches the caller.
    EXPECT_GE(ran.load(), 1);
    // The workers go on serving later calls.
    std::atomic<int> after{0};
    parallel_for(100, [&](std::size_t) { after.fetch_add(1); });
    EXPECT_EQ(after.load(), 100);
}

TEST(ParallelFor, JobsMayRunParallelWorkOfTheirOwnAndCallersMayOverlap) {
    // Every job starts work of its own on the same workers, from several callers at once: each
    // caller takes its own jobs when the workers are busy, so all of it finishes.
    std::atomic<long> total{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 4; ++c)
        callers.emplace_back([&] {
            // Each of the 4 callers runs 16 jobs, and each job adds 0 through 49, so the total is
            // 4 × 16 × 1225 = 78400. A deadlock here shows up as a hang rather than a failed
            // check.
            parallel_for(16, [&](std::size_t) { parallel_for(50, [&](std::size_t k) { total.fetch_add(static_cast<long>(k)); }); });
        });
    for (auto& t : callers) t.join();
    EXPECT_EQ(total.load(), 4L * 16 * (49 * 50 / 2));
    EXPECT_GE(parallel_width(), 1u);
}

TEST(ParallelChunks, StretchesCoverTheRangeOnceAndAreNoSmallerThanTheGrain) {
    struct Case {
        std::size_t count, grain;
    };
    for (const Case c : {Case{0, 10}, Case{5, 10}, Case{19, 10}, Case{20, 10}, Case{1000, 10}, Case{100003, 16384}}) {
        std::mutex mutex;
        std::vector<std::pair<std::size_t, std::size_t>> stretches;
        const auto caller = std::this_thread::get_id();
        bool all_on_caller = true;
        // Stretches are half-open [first, last). The mutex guards the record because calls may
        // come from several threads.
        parallel_chunks(c.count, c.grain, [&](std::size_t first, std::size_t last) {
            std::lock_guard lock(mutex);
            stretches.emplace_back(first, last);
            all_on_caller = all_on_caller && std::this_thread::get_id() == caller;
        });
        std::sort(stretches.begin(), stretches.end());
        std::size_t next = 0;
        for (const auto& [first, last] : stretches) {
            EXPECT_EQ(first, next) << c.count;
            EXPECT_LT(first, last) << c.count;
            // A single stretch covers the whole range and may be shorter than the grain, as with
            // count 5 and grain 10.
            if (stretches.size() > 1) {
                EXPECT_GE(last - first, c.grain) << c.count;
            }
            next = last;
        }
        EXPECT_EQ(next, c.count);
        // Less than two grains' worth is one call on the calling thread; nothing for nothing.
        if (c.count == 0) {
            EXPECT_TRUE(stretches.empty());
        } else if (c.count < 2 * c.grain) {
            EXPECT_TRUE(stretches.size() == 1 && all_on_caller) << c.count;
        }
    }
}

}  // namespace
}  // namespace skyvane

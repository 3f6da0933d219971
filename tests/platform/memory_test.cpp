/*
 * Tests the memory-release rule time_to_release and the allocator hooks around it: keeping freed
 * large blocks, releasing unused memory on demand and UnusedMemoryReturner doing so in the
 * background. The last two measure the resident size in /proc/self/status around 64 MiB taken and
 * freed, and each is bracketed by keep_large_blocks_for_reuse and
 * return_large_blocks_to_the_system.
 */
#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace skyvane {
namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

TEST(MemoryRelease, OnlyMemoryHeldUnusedAndStillOverAQuietPeriodGoesBack) {
    struct Case {
        const char* what;
        std::size_t floor, before, now;
        bool release;
    };
    // Against a 16 MiB bound, release is expected only when both readings exceed the floor by more
    // than the bound and differ only slightly: half a MiB apart passes, 20 MiB either way does
    // not, and 50 MiB over a 30 MiB floor leaves 20 MiB, enough.
    const Case cases[] = {
        {"little held", 0, 4 * MiB, 4 * MiB, false},
        {"much held, still", 0, 40 * MiB, 40 * MiB, true},
        {"much held, moved less than a MiB", 0, 40 * MiB, 40 * MiB + MiB / 2, true},
        {"much held, still being worked through", 0, 40 * MiB, 60 * MiB, false},
        {"much held, now in use again", 0, 60 * MiB, 40 * MiB, false},
        {"only just over the bound at one reading", 0, 10 * MiB, 17 * MiB, false},
        {"held since the last release, no more", 30 * MiB, 40 * MiB, 40 * MiB, false},
        {"held beyond what the last release left", 30 * MiB, 50 * MiB, 50 * MiB, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(time_to_release(c.floor, c.before, c.now, 16 * MiB), c.release) << c.what;
}

std::size_t resident_kb() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6));
    return 0;
}

// Takes and frees 64 MiB in blocks of 2 MiB, each written, and answers what was resident just after.
std::size_t resident_kb_after_taking_and_freeing_64_mib() {
    std::vector<std::unique_ptr<char[]>> blocks;
    for (int i = 0; i < 32; ++i) {
        blocks.emplace_back(new char[2 * MiB]);
        // Writing each block makes its pages resident, so they count in VmRSS and give the release
        // something measurable to drop.
        std::memset(blocks.back().get(), 1, 2 * MiB);
    }
    blocks.clear();
    return resident_kb();
}

// The sanitizers bring allocators of their own, which these settings do not reach.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool own_allocator = false;
#else
constexpr bool own_allocator = true;
#endif

TEST(MemoryRelease, FreedLargeBlocksAreKeptForReuseUntilReleased) {
    if (!own_allocator) GTEST_SKIP() << "a sanitizer's allocator is in use";
    keep_large_blocks_for_reuse();
    const std::size_t held_at_start = unused_memory_held();
    const std::size_t resident_before = resident_kb_after_taking_and_freeing_64_mib();
    // Freed, but still the process's: 64 MiB more held unused.
    EXPECT_GE(unused_memory_held(), held_at_start + 48 * MiB);
    release_unused_memory();
    // 48 MiB in kB: the release must drop residence by at least that much.
    EXPECT_LE(resident_kb() + 48 * 1024, resident_before);
    return_large_blocks_to_the_system();
}

TEST(MemoryRelease, TheReturnerGivesBackWhatStaysUnused) {
    if (!own_allocator) GTEST_SKIP() << "a sanitizer's allocator is in use";
    keep_large_blocks_for_reuse();
    {
        // Checks every 20 ms against an 8 MiB bound; it is destroyed at the closing brace, before
        // return_large_blocks_to_the_system runs.
        const UnusedMemoryReturner returner(std::chrono::milliseconds(20), 8 * MiB);
        const std::size_t resident = resident_kb_after_taking_and_freeing_64_mib();
        bool released = false;
        // Polls for up to 3000 × 20 ms, a minute, for residence to fall by 48 MiB.
        for (int i = 0; i < 3000 && !released; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            released = resident_kb() + 48 * 1024 <= resident;
        }
        EXPECT_TRUE(released) << "still resident: " << resident_kb() << " kB of " << resident << " kB";
    }
    return_large_blocks_to_the_system();
}

}  // namespace
}  // namespace skyvane

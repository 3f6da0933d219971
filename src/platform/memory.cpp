#include "platform/memory.hpp"

#include <malloc.h>

#include <algorithm>

namespace skyvane {

void return_large_blocks_to_the_system() {
    // Setting the bounds fixes them for the life of the process (until set again).
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

void keep_large_blocks_for_reuse() {
    // One arena for every thread: what a worker frees at the top of its own arena would
    // otherwise stay there, as only the main arena's top is given back on request.
    ::mallopt(M_ARENA_MAX, 1);
    ::mallopt(M_MMAP_THRESHOLD, 64 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
}

void release_unused_memory() { ::malloc_trim(0); }

std::size_t unused_memory_held() { return ::mallinfo2().fordblks; }

bool time_to_release(std::size_t floor, std::size_t held_before, std::size_t held_now, std::size_t least) {
    constexpr std::size_t still = std::size_t{1} << 20;
    const std::size_t moved = held_now > held_before ? held_now - held_before : held_before - held_now;
    return held_before > floor + least && held_now > floor + least && moved <= still;
}

UnusedMemoryReturner::UnusedMemoryReturner(std::chrono::milliseconds period, std::size_t least)
    : thread_([this, period, least] { watch(period, least); }) {}

UnusedMemoryReturner::~UnusedMemoryReturner() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_asked_.notify_all();
    thread_.join();
}

void UnusedMemoryReturner::watch(std::chrono::milliseconds period, std::size_t least) {
    // Memory given back in the middle of the heap is still counted as held: `floor` is what was
    // counted just after the last release.
    std::size_t floor = 0, before = 0;
    std::unique_lock lock(mutex_);
    while (!stop_asked_.wait_for(lock, period, [this] { return stopping_; })) {
        const std::size_t now = unused_memory_held();
        floor = std::min(floor, now);
        if (time_to_release(floor, before, now, least)) {
            release_unused_memory();
            floor = before = unused_memory_held();
        } else {
            before = now;
        }
    }
}

}  // namespace skyvane

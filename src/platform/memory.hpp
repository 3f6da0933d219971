#pragma once
// How the process's memory allocator treats large blocks.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace skyvane {

// Large blocks (from 128 KiB) come straight from the system and go straight back to it when
// freed, always. By default the C library raises that bound after each large block it frees,
// so a command that works through big buffers in turn (a long flight: the file, its records,
// its samples, its series, its reply) would keep every freed one resident to the end. For a
// process that runs one command or a few (the probe).
void return_large_blocks_to_the_system();

// Large blocks (up to 64 MiB) stay with the allocator when they are freed, and nothing is given
// back on each free: the next command that works through a long flight reuses memory the process
// already has instead of taking fresh pages from the system, which on some machines is the larger
// part of such a command's time. For the long-lived hosts (the window, the test host), together
// with an UnusedMemoryReturner so that what is held unused goes back once the process is quiet.
void keep_large_blocks_for_reuse();

// Gives back to the system the memory the allocator holds unused.
void release_unused_memory();

// Bytes the allocator holds unused (free, but not given back).
std::size_t unused_memory_held();

// Whether memory held unused should go back now: more than `least` bytes above `floor` (what was
// still counted as held just after the last release) were held unused at two readings a quiet
// period apart, and the amount did not move by more than a MiB between them (no command was
// working through it).
bool time_to_release(std::size_t floor, std::size_t held_before, std::size_t held_now, std::size_t least);

// A thread that reads the unused memory every `period` and releases it when time_to_release says so.
class UnusedMemoryReturner {
public:
    explicit UnusedMemoryReturner(std::chrono::milliseconds period = std::chrono::seconds(1),
                                  std::size_t least = std::size_t{16} << 20);
    ~UnusedMemoryReturner();
    UnusedMemoryReturner(const UnusedMemoryReturner&) = delete;
    UnusedMemoryReturner& operator=(const UnusedMemoryReturner&) = delete;

private:
    void watch(std::chrono::milliseconds period, std::size_t least);

    std::mutex mutex_;
    std::condition_variable stop_asked_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace skyvane

#pragma once
// How the process's memory allocator treats large blocks.

namespace skyvane {

// Large blocks (from 128 KiB) come straight from the system and go straight back to it when
// freed, always. By default the C library raises that bound after each large block it frees,
// so a command that works through big buffers in turn (a long flight: the file, its records,
// its samples, its series, its reply) would keep every freed one resident to the end. Called
// once by each host at its start.
void return_large_blocks_to_the_system();

}  // namespace skyvane

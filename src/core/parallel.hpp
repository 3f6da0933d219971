#pragma once
// Data-parallel work on the process's shared workers: one thread per core the process may use,
// started on first use and kept for the life of the process, so a command that splits its work
// (a long flight's reply, the library's logs) does not start threads of its own each time it runs.
#include <cstddef>
#include <functional>

namespace skyvane {

// Runs job(0) ... job(count - 1), each once, on the shared workers and on the calling thread,
// and returns when every one has finished. Jobs may run in any order and at the same time, so
// each must touch only its own part of the data. The calling thread takes jobs too: the call
// finishes even when every worker is busy with another caller's jobs. The first exception a job
// throws is rethrown here once the jobs already started have finished; jobs not yet started
// are then not run.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& job);

// How many jobs parallel_for runs at once at most: the shared workers and the caller.
std::size_t parallel_width();

// Runs body(first, last) over consecutive stretches that cover [0, count), each of at least
// `grain` items, through parallel_for; with fewer than two grains' worth, one call on the
// calling thread.
void parallel_chunks(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body);

}  // namespace skyvane

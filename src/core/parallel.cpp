#include "core/parallel.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace skyvane {
namespace {

// The cores this process may run on (its affinity, which a user or a container can narrow), at
// least one.
std::size_t usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// One caller's jobs.
struct Batch {
    const std::function<void(std::size_t)>* job = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};  // the next job not yet taken
    std::mutex mutex;
    std::condition_variable all_done;
    std::size_t finished = 0;  // guarded by mutex
    std::exception_ptr failure;  // guarded by mutex
    std::atomic<bool> failed{false};

    // Takes and runs jobs until none is left; false when there was none to take.
    bool work() {
        bool took = false;
        for (;;) {
            const std::size_t i = next.fetch_add(1);
            if (i >= count) return took;
            took = true;
            std::exception_ptr error;
            if (!failed.load()) {
                try {
                    (*job)(i);
                } catch (...) {
                    error = std::current_exception();
                }
            }
            std::lock_guard lock(mutex);
            if (error && !failure) {
                failure = error;
                failed = true;
            }
            if (++finished == count) all_done.notify_all();
        }
    }
};

class Workers {
public:
    Workers() {
        const std::size_t cores = usable_cores();
        for (std::size_t i = 1; i < cores; ++i) std::thread([this] { loop(); }).detach();
        width_ = cores;
    }

    std::size_t width() const { return width_; }

    void run(std::size_t count, const std::function<void(std::size_t)>& job) {
        if (count == 0) return;
        auto batch = std::make_shared<Batch>();
        batch->job = &job;
        batch->count = count;
        if (count > 1) {
            std::lock_guard lock(mutex_);
            batches_.push_back(batch);
            ready_.notify_all();
        }
        batch->work();
        std::unique_lock lock(batch->mutex);
        batch->all_done.wait(lock, [&] { return batch->finished == batch->count; });
        if (batch->failure) std::rethrow_exception(batch->failure);
    }

private:
    void loop() {
        for (;;) {
            std::shared_ptr<Batch> batch;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [&] { return !batches_.empty(); });
                batch = batches_.front();
                // A batch whose jobs are all taken leaves the queue; its caller waits for the rest.
                if (batch->next.load() >= batch->count) {
                    batches_.pop_front();
                    continue;
                }
            }
            batch->work();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::shared_ptr<Batch>> batches_;
    std::size_t width_ = 1;
};

// Started on first use and never stopped: the threads end with the process.
Workers& workers() {
    static Workers* const shared = new Workers();
    return *shared;
}

}  // namespace

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& job) { workers().run(count, job); }

std::size_t parallel_width() { return workers().width(); }

void parallel_chunks(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body) {
    if (count == 0) return;
    const std::size_t most = grain == 0 ? count : std::max<std::size_t>(1, count / grain);
    // A few stretches per worker, so that one slow worker does not hold the others up.
    const std::size_t chunks = std::min(most, 4 * parallel_width());
    if (chunks <= 1) {
        body(0, count);
        return;
    }
    // Stretches of equal size, give or take one item.
    parallel_for(chunks, [&](std::size_t k) { body(count * k / chunks, count * (k + 1) / chunks); });
}

}  // namespace skyvane

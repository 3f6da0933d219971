#pragma once
// The task runtime: a fixed pool of task workers and a growable pool for blocking bodies.
// Every task and blocking job gets the next number of one process-wide sequence from 1.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/result.hpp"

namespace skyvane {

// A command body's result: the reply as compact JSON text, or an error text.
using Reply = Result<std::string>;
using Body = std::function<Reply()>;

// The texts of a body that did not return normally.
std::string task_panicked_text(std::uint64_t task, const std::string* message);
std::string task_cancelled_text(std::uint64_t task);
// Escapes a panic message the way the task failure text quotes it ("a \"b\"\n").
std::string quote_panic_message(std::string_view message);

std::uint64_t next_task_number();

class TaskRuntime {
public:
    explicit TaskRuntime(unsigned workers = 0);
    ~TaskRuntime();
    TaskRuntime(const TaskRuntime&) = delete;
    TaskRuntime& operator=(const TaskRuntime&) = delete;

    // Starts a task on a worker; returns its number.
    std::uint64_t spawn(std::function<void()> task);

    // Runs `body` as one job on the blocking pool and hands its result to `done` (on the
    // pool thread). An exception escaping the body becomes the panicked text; a job still
    // queued when the runtime shuts down gets the cancelled text.
    void run_blocking(Body body, std::function<void(Reply)> done);

    // Threads of the blocking pool now alive (for tests).
    std::size_t blocking_threads() const;

private:
    struct Job {
        std::uint64_t number;
        Body body;
        std::function<void(Reply)> done;
    };
    void worker_loop();
    void blocking_loop();

    std::mutex task_mutex_;
    std::condition_variable task_ready_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> workers_;
    bool tasks_stopping_ = false;  // guarded by task_mutex_

    mutable std::mutex job_mutex_;
    std::condition_variable job_ready_;
    std::condition_variable job_threads_done_;
    std::deque<Job> jobs_;
    std::size_t idle_blocking_ = 0;
    std::size_t live_blocking_ = 0;
    bool jobs_stopping_ = false;  // guarded by job_mutex_
};

}  // namespace skyvane

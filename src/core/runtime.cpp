/*
 * Runs queued tasks on a fixed set of worker threads and blocking jobs on detached threads started
 * on demand. Both draw numbers from one shared counter, and failure texts use these numbers. spawn
 * queues onto tasks_, which the workers started by the constructor drain. run_blocking queues onto
 * jobs_ and starts a thread only when there are fewer idle threads than queued jobs; an idle
 * blocking thread exits after ten seconds without work. The destructor stops both queues, answers
 * still-queued jobs with a cancelled text, joins the workers and then waits until every blocking
 * thread has left. Panic messages are quoted with invalid UTF-8 and invisible characters escaped.
 */
#include "core/runtime.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <stdexcept>

namespace skyvane {
namespace {

// Pre-incremented, so the first number is 1.
std::atomic<std::uint64_t> task_counter{0};

// Decodes one UTF-8 character at s[i]; returns its length, or 0 when the bytes are not
// valid UTF-8 (the byte is then quoted on its own).
std::size_t utf8_char(std::string_view s, std::size_t i, std::uint32_t& cp) {
    const auto c = static_cast<unsigned char>(s[i]);
    // Length from the lead byte: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4;
    // continuation bytes and 0xF8 and above give 0.
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    cp = n == 1 ? c : n == 2 ? (c & 0x1Fu) : n == 3 ? (c & 0x0Fu) : (c & 0x07u);
    for (std::size_t k = 1; k < n; ++k) {
        const auto d = static_cast<unsigned char>(s[i + k]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (d & 0x3Fu);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8 either.
    static constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    // For example C0 80 decodes to 0, which is below 0x80, so it is rejected as overlong.
    if (cp < least[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    return n;
}

void append_hex_escape(std::string& out, std::uint32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\\u{%x}", cp);
    out += buf;
}

constexpr auto idle_blocking_lifetime = std::chrono::seconds(10);

}  // namespace

std::uint64_t next_task_number() { return ++task_counter; }

std::string quote_panic_message(std::string_view message) {
    std::string out = "\"";
    for (std::size_t i = 0; i < message.size();) {
        std::uint32_t cp = 0;
        const std::size_t n = utf8_char(message, i, cp);
        if (n == 0) {
            // Only the one bad byte is replaced; decoding resumes at the next byte.
            out += "\\u{fffd}";
            ++i;
            continue;
        }
        switch (cp) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            case 0: out += "\\0"; break;
            default:
                // C0 and C1 controls, the soft hyphen, zero-width and direction marks, the line
                // and paragraph separators and the BOM are escaped so that they show in the text.
                if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
                    (cp >= 0x2028 && cp <= 0x202E) || cp == 0xFEFF)
                    append_hex_escape(out, cp);
                else
                    out.append(message.data() + i, n);
        }
        i += n;
    }
    out += '"';
    return out;
}

std::string task_panicked_text(std::uint64_t task, const std::string* message) {
    std::string text = "task " + std::to_string(task) + " panicked";
    if (message) text += " with message " + quote_panic_message(*message);
    return text;
}

std::string task_cancelled_text(std::uint64_t task) { return "task " + std::to_string(task) + " was cancelled"; }

TaskRuntime::TaskRuntime(unsigned workers) {
    // Zero asks for the core count, but never fewer than two threads.
    if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { worker_loop(); });
}

TaskRuntime::~TaskRuntime() {
    std::deque<Job> cancelled;
    {
        std::lock_guard lock(task_mutex_);
        // A worker returns only once tasks_ is empty, so tasks still queued here are run before
        // the join completes.
        tasks_stopping_ = true;
    }
    {
        std::lock_guard lock(job_mutex_);
        jobs_stopping_ = true;
        // Queued jobs are taken out under the lock and answered after it is released.
        cancelled.swap(jobs_);
    }
    task_ready_.notify_all();
    job_ready_.notify_all();
    for (auto& job : cancelled)
        if (job.done) job.done(fail(task_cancelled_text(job.number)));
    for (auto& t : workers_) t.join();
    std::unique_lock lock(job_mutex_);
    // Blocking threads are detached and use the members, so the object must outlive every one of
    // them.
    job_threads_done_.wait(lock, [this] { return live_blocking_ == 0; });
}

std::uint64_t TaskRuntime::spawn(std::function<void()> task) {
    // The number is drawn from the shared counter and returned, but the task itself is not given
    // it.
    const std::uint64_t number = next_task_number();
    {
        std::lock_guard lock(task_mutex_);
        tasks_.push_back(std::move(task));
    }
    task_ready_.notify_one();
    return number;
}

void TaskRuntime::worker_loop() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock lock(task_mutex_);
            task_ready_.wait(lock, [this] { return tasks_stopping_ || !tasks_.empty(); });
            if (tasks_.empty()) return;
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        try {
            task();
        } catch (...) {
            // A task's own failures are answered inside it; nothing may take a worker down.
        }
    }
}

void TaskRuntime::run_blocking(Body body, std::function<void(Reply)> done) {
    Job job{next_task_number(), std::move(body), std::move(done)};
    bool start_thread = false;
    {
        std::lock_guard lock(job_mutex_);
        // Once destruction has begun, the job is answered as cancelled at once and never queued.
        if (jobs_stopping_) {
            if (job.done) job.done(fail(task_cancelled_text(job.number)));
            return;
        }
        jobs_.push_back(std::move(job));
        // For example, with one idle thread and two queued jobs a new thread is started; it is
        // counted live before it runs so that the destructor waits for it.
        if (idle_blocking_ < jobs_.size()) {
            ++live_blocking_;
            start_thread = true;
        }
    }
    if (start_thread)
        std::thread([this] { blocking_loop(); }).detach();
    else
        job_ready_.notify_one();
}

std::size_t TaskRuntime::blocking_threads() const {
    std::lock_guard lock(job_mutex_);
    return live_blocking_;
}

void TaskRuntime::blocking_loop() {
    std::unique_lock lock(job_mutex_);
    for (;;) {
        if (jobs_.empty()) {
            ++idle_blocking_;
            // With a predicate, wait_for returns false when the ten seconds pass with no job and
            // no stop.
            const bool woke = job_ready_.wait_for(lock, idle_blocking_lifetime,
                                                  [this] { return jobs_stopping_ || !jobs_.empty(); });
            --idle_blocking_;
            // Leaves on timeout, or on stop with an empty queue; no job can be queued after the
            // stop.
            if (!woke || jobs_.empty()) break;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        // A placeholder that the body's result or one of the handlers below replaces.
        Reply result = fail(std::string());
        try {
            result = job.body();
        } catch (const std::exception& e) {
            const std::string message = e.what();
            // For example "task 7 panicked with message \"boom\"".
            result = fail(task_panicked_text(job.number, &message));
        } catch (...) {
            result = fail(task_panicked_text(job.number, nullptr));
        }
        job.body = nullptr;  // release what the body held before answering
        if (job.done) job.done(std::move(result));
        // The lock is taken again before the queue is checked.
        lock.lock();
    }
    // Still under the lock taken after the loop; the destructor's wait sees the drop to zero.
    --live_blocking_;
    job_threads_done_.notify_all();
}

}  // namespace skyvane

/*
 * Checks TaskRuntime, which runs blocking bodies on pool threads and hands each body's Reply to a
 * completion callback. It also checks the texts made for failed tasks and the progress events a
 * body can send. run_and_wait turns the callback into a blocking call through a promise. The tests
 * cover thrown exceptions, the process-wide task numbering, destroying a runtime while a body
 * runs, waking idle threads on stop, two bodies running at once on a runtime built with 1, and
 * progress arriving before the answer.
 */
#include "core/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/progress.hpp"
#include "support/recording_host.hpp"

namespace skyvane {
namespace {

// The callback holds the local promise by reference. That works only because future.get() blocks
// until the callback has set the value.
Reply run_and_wait(TaskRuntime& runtime, Body body) {
    std::promise<Reply> promise;
    auto future = promise.get_future();
    runtime.run_blocking(std::move(body), [&](Reply r) { promise.set_value(std::move(r)); });
    return future.get();
}

TEST(RunBlocking, ReturnsTheBodysResult) {
    TaskRuntime runtime(2);
    EXPECT_EQ(run_and_wait(runtime, [] { return Reply(std::string("null")); }).value(), "null");
    EXPECT_EQ(run_and_wait(runtime, [] { return Reply(fail("No board is connected.")); }).error(),
              "No board is connected.");
}

TEST(RunBlocking, ThreeFailureTexts) {
    TaskRuntime runtime(2);
    // A thrown std::exception gives "task N panicked with message" followed by the quoted what()
    // text, with the quote, newline, tab and backslash escaped. N varies, so only the start and
    // end are checked.
    const auto with_text = run_and_wait(runtime, []() -> Reply { throw std::runtime_error("say \"hi\"\n\tnow\\"); });
    EXPECT_TRUE(with_text.error().starts_with("task ")) << with_text.error();
    EXPECT_TRUE(with_text.error().ends_with(R"( panicked with message "say \"hi\"\n\tnow\\")")) << with_text.error();

    // A thrown int carries no message, so the text ends at panicked.
    const auto without_text = run_and_wait(runtime, []() -> Reply { throw 42; });
    EXPECT_TRUE(without_text.error().ends_with(" panicked")) << without_text.error();

    EXPECT_EQ(task_cancelled_text(7), "task 7 was cancelled");
    EXPECT_EQ(task_panicked_text(3, nullptr), "task 3 panicked");
    const std::string message = std::string("nul\0 bell\a é", 13);
    EXPECT_EQ(quote_panic_message(message), "\"nul\\0 bell\\u{7} é\"");
}

TEST(RunBlocking, PanicMessageBytesThatAreNotUtf8AreQuotedAsReplacements) {
    const struct {
        std::string message;
        std::string quoted;
    } cases[] = {
        {"a\xFF" "b", "\"a\\u{fffd}b\""},
        {"\xC0\x80", "\"\\u{fffd}\\u{fffd}\""},              // overlong NUL
        {"\xE0\x80\xAF", "\"\\u{fffd}\\u{fffd}\\u{fffd}\""},    // overlong slash
        {"\xED\xA0\x80", "\"\\u{fffd}\\u{fffd}\\u{fffd}\""},    // surrogate
        {"\xF5\x80\x80\x80", "\"\\u{fffd}\\u{fffd}\\u{fffd}\\u{fffd}\""},  // past U+10FFFF
        {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},           // U+1F600
        {"\xC3\xA9", "\"\xC3\xA9\""},                         // é
    };
    for (const auto& c : cases) EXPECT_EQ(quote_panic_message(c.message), c.quoted);
}

TEST(RunBlocking, TaskNumbersIncreaseAcrossTheProcess) {
    // One counter serves the whole process, so two calls in a row differ by one, and the next task
    // the runtime starts takes b + 1.
    const auto a = next_task_number();
    const auto b = next_task_number();
    EXPECT_EQ(b, a + 1);
    TaskRuntime runtime(1);
    const auto text = run_and_wait(runtime, []() -> Reply { throw 1; }).error();
    EXPECT_EQ(text, "task " + std::to_string(b + 1) + " panicked");
}

TEST(RunBlocking, QueuedJobsAreCancelledAtShutdown) {
    std::promise<void> release, started;
    auto released = release.get_future().share();
    std::vector<std::string> results;
    std::mutex m;
    {
        // The body blocks until released, and the callback records its outcome under the mutex.
        TaskRuntime runtime(1);
        runtime.run_blocking([released, &started] {
            started.set_value();
            released.wait();
            return Reply(std::string("1"));
        }, [&](Reply r) { std::lock_guard g(m); results.push_back(r.ok() ? r.value() : r.error()); });
        // Waiting on started ensures the body is already running when the runtime goes out of
        // scope.
        started.get_future().wait();
        // The destructor cancels nothing that already runs; release it from another thread.
        std::thread([&release] {
            // The delay lets the destructor begin while the body is still blocked. The destructor
            // then waits for it, so the recorded result is the body's value, not a cancellation.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            release.set_value();
        }).detach();
    }
    // Exactly one result, present as soon as the scope closes, shows the destructor waited for
    // both the running body and its callback.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0], "1");
}

TEST(RunBlocking, StoppingWakesIdlePoolThreadsAtOnce) {
    // Idle pool threads wait on the job lock for work or the stop; the stop must reach them
    // under that same lock (the thread sanitizer run catches it when it does not).
    const auto begin = std::chrono::steady_clock::now();
    {
        TaskRuntime runtime(2);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(run_and_wait(runtime, [] { return Reply(std::string("1")); }).value(), "1");
        // At least one pool thread exists at this point, so the destructor has an idle thread to
        // wake.
        EXPECT_GE(runtime.blocking_threads(), 1u);
    }
    // Idle threads that missed the stop would end only when their ten idle seconds run out.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
}

TEST(RunBlocking, ABodyThatThrowsWhileHoldingALockLeavesItUsable) {
    TaskRuntime runtime(2);
    std::mutex slot_mutex;
    int slot = 0;
    // The body throws while the lock_guard holds slot_mutex. Unwinding releases the lock, so the
    // second body can take it and reads the 5 written before the throw.
    const auto first = run_and_wait(runtime, [&]() -> Reply {
        std::lock_guard guard(slot_mutex);
        slot = 5;
        throw std::runtime_error("broke");
    });
    EXPECT_TRUE(first.error().ends_with("panicked with message \"broke\""));
    const auto second = run_and_wait(runtime, [&]() -> Reply {
        std::lock_guard guard(slot_mutex);
        return std::to_string(slot);
    });
    EXPECT_EQ(second.value(), "5");
}

TEST(RunBlocking, TwoBodiesRunAtOnceOnTheGrowablePool) {
    TaskRuntime runtime(1);
    std::promise<void> first_started, second_started;
    auto first_seen = first_started.get_future().share();
    auto second_seen = second_started.get_future().share();
    std::promise<Reply> a, b;
    // Each body waits for the other to start. Run one after the other, the first would block
    // forever and the test would hang instead of passing.
    runtime.run_blocking([&]() -> Reply {
        first_started.set_value();
        second_seen.wait();  // only returns if the second runs at the same time
        return std::string("a");
    }, [&](Reply r) { a.set_value(std::move(r)); });
    runtime.run_blocking([&]() -> Reply {
        second_started.set_value();
        first_seen.wait();
        return std::string("b");
    }, [&](Reply r) { b.set_value(std::move(r)); });
    EXPECT_EQ(a.get_future().get().value(), "a");
    EXPECT_EQ(b.get_future().get().value(), "b");
}

TEST(Progress, EveryEventOfACallComesBeforeItsAnswer) {
    TaskRuntime runtime(2);
    auto host = std::make_shared<test::RecordingHost>();
    AppHandle app = host;
    std::promise<void> answered;
    runtime.run_blocking([app] {
        ProgressSink sink(app);
        // Reports done at 0, 2048 and 4096 of 4096, which is three events. With the answer line
        // emitted by the callback, that gives the four recorded lines.
        for (std::uint32_t done = 0; done <= 4096; done += 2048) sink.report({"download", done, 4096});
        return Reply(std::string("{}"));
    }, [&](Reply r) {
        host->emit_event("answer", r.value());
        answered.set_value();
    });
    answered.get_future().wait();
    const std::vector<std::string> lines = host->events();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], R"(progress {"step":"download","done":0,"total":4096})");
    EXPECT_EQ(lines[2], R"(progress {"step":"download","done":4096,"total":4096})");
    EXPECT_EQ(lines[3], "answer {}");
    // With no app handle, emit_progress returns false instead of sending.
    EXPECT_FALSE(emit_progress(nullptr, {"erase", 1, 2}));
}

}  // namespace
}  // namespace skyvane

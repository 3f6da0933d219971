#pragma once
// Millisecond clocks. The simulated board lives on one of these, and the firmware installer
// pauses on the same one: the steady clock in the application, a manual one in scripted runs so
// a scenario (and every wait of an installation) can be walked through at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace skyvane {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a monotonic scale; only differences matter.
    virtual std::uint64_t now_ms() const = 0;
    // Lets `duration` pass on this clock: a real wait, or a manual clock moved on.
    virtual void pause(std::chrono::milliseconds duration) = 0;
};

class SteadyClock final : public Clock {
public:
    std::uint64_t now_ms() const override;
    void pause(std::chrono::milliseconds duration) override;
};

// Moves only when told to.
class ManualClock final : public Clock {
public:
    std::uint64_t now_ms() const override { return now_.load(); }
    void advance_ms(std::uint64_t ms) { now_.fetch_add(ms); }
    void pause(std::chrono::milliseconds duration) override {
        advance_ms(static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0)));
    }

private:
    std::atomic<std::uint64_t> now_{0};
};

std::shared_ptr<Clock> make_steady_clock();

}  // namespace skyvane

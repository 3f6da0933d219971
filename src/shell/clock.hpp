#pragma once
// Millisecond clocks. The simulated board lives on one of these: the steady clock in the
// application, a manual one in scripted runs so a scenario can be walked through at once.
#include <atomic>
#include <cstdint>
#include <memory>

namespace skyvane {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds on a monotonic scale; only differences matter.
    virtual std::uint64_t now_ms() const = 0;
};

class SteadyClock final : public Clock {
public:
    std::uint64_t now_ms() const override;
};

// Moves only when told to.
class ManualClock final : public Clock {
public:
    std::uint64_t now_ms() const override { return now_.load(); }
    void advance_ms(std::uint64_t ms) { now_.fetch_add(ms); }

private:
    std::atomic<std::uint64_t> now_{0};
};

std::shared_ptr<Clock> make_steady_clock();

}  // namespace skyvane

/*
 * SteadyClock reads the standard steady clock, cut to whole milliseconds, and pauses by sleeping
 * the calling thread. make_steady_clock hands one out as a shared Clock.
 */
#include "core/clock.hpp"

#include <chrono>
#include <thread>

namespace skyvane {

std::uint64_t SteadyClock::now_ms() const {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SteadyClock::pause(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::shared_ptr<Clock> make_steady_clock() { return std::make_shared<SteadyClock>(); }

}  // namespace skyvane

/*
 * Reads the steady clock as whole milliseconds since its epoch, and builds a shared steady clock.
 */
#include "shell/clock.hpp"

#include <chrono>

namespace skyvane {

std::uint64_t SteadyClock::now_ms() const {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

std::shared_ptr<Clock> make_steady_clock() { return std::make_shared<SteadyClock>(); }

}  // namespace skyvane

#pragma once
// The two locked slots all board work passes through: the simulated board (made on the first
// connection to "sim", then kept) and the one open board connection.
#include <memory>
#include <mutex>

#include "core/clock.hpp"

namespace skyvane {

class SimBoard;          // board/sim_board.hpp (its slot is made in board/sim_link.cpp)
struct BoardConnection;  // board/connection.hpp (its slot is made in board/connection.cpp)

// The simulated board's slot: empty until the first connection to "sim", then kept.
// A SimLink holds its own shared handle on it.
struct SimulatorSlot {
    explicit SimulatorSlot(std::shared_ptr<Clock> clock);
    ~SimulatorSlot();
    std::mutex mutex;
    std::unique_ptr<SimBoard> board;      // guarded by mutex
    const std::shared_ptr<Clock> clock;   // the simulated board's wall clock
};

// The one open board connection (empty when none), guarded by its mutex.
struct ConnectionSlot {
    ConnectionSlot();
    ~ConnectionSlot();
    std::mutex mutex;
    std::unique_ptr<BoardConnection> connection;  // guarded by mutex
};

// What every board operation is handed: both slots.
struct BoardSlots {
    std::shared_ptr<SimulatorSlot> simulator;
    ConnectionSlot connection;
};

}  // namespace skyvane

#pragma once
// A hand calibration in progress, kept inside the open board connection.
#include <array>
#include <cstdint>
#include <vector>

namespace skyvane {

struct CalibrationRun {
    // Raw sensor field readings in mG (x, y, z), in the order collected.
    std::vector<std::array<double, 3>> readings;
    // The bias (counts of 1000/16384 mG) the board reported when the run began.
    std::array<std::int32_t, 3> start_bias{};
};

}  // namespace skyvane

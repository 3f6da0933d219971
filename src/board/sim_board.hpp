#pragma once
// The simulated board.

namespace skyvane {

class SimBoard {};

}  // namespace skyvane

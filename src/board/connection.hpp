#pragma once
// The one open board connection.
#include <memory>
#include <string>

#include "board/line_link.hpp"

namespace skyvane {

struct BoardConnection {
    std::string port;
    std::unique_ptr<LineLink> link;
};

}  // namespace skyvane

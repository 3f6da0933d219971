#pragma once
// The line interface every board exchange runs through: a serial port or the simulated board.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace skyvane {

// A line read: the trimmed line, std::nullopt when no complete line came before the
// time-out, or an error text (which begins "The board did not answer", except the
// simulated link's "The simulated board is gone.").
using LineRead = Result<std::optional<std::string>>;

class LineLink {
public:
    virtual ~LineLink() = default;
    // Sends the text followed by one line feed.
    virtual Outcome send_line(std::string_view text) = 0;
    // The next complete line within `timeout`; a zero time-out only polls.
    virtual LineRead read_line(std::chrono::milliseconds timeout) = 0;
};

}  // namespace skyvane

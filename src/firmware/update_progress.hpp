#pragma once
// The share of an update package received so far, as the "update-progress" event carries it.
#include <cstdint>
#include <optional>

namespace skyvane {

// One per download; the count starts at 0.
class UpdateProgress {
public:
    // Counts one received piece and gives the percent to send for it: the bytes received so far
    // times 100 divided by `announced` (the length the server announced, when it announced a
    // valid one), rounded down and capped at 100; none without a length or with a length of 0.
    // Every piece gives a value, repeated or not.
    std::optional<unsigned> add_piece(std::uint64_t length, std::optional<std::uint64_t> announced);

    std::uint64_t received() const { return received_; }

private:
    std::uint64_t received_ = 0;
};

}  // namespace skyvane

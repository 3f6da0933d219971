#pragma once
// The share of an update package received so far, as the "update-progress" event carries it.
#include <cstdint>
#include <optional>

namespace skyvane {

class UpdateProgress {
public:
    // `declared_length`: the Content-Length the server announced, when it announced a valid one.
    explicit UpdateProgress(std::optional<std::uint64_t> declared_length) : total_(declared_length) {}

    // Counts one received piece and gives the percent to send for it: the bytes received so far
    // times 100 divided by the announced length, rounded down and capped at 100; none when no
    // length, or a length of 0, was announced. Every piece gives a value, repeated or not.
    std::optional<unsigned> add_piece(std::uint64_t length);

    std::uint64_t received() const { return received_; }

private:
    std::optional<std::uint64_t> total_;
    std::uint64_t received_ = 0;
};

}  // namespace skyvane

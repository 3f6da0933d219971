#include "firmware/update_progress.hpp"

namespace skyvane {

std::optional<unsigned> UpdateProgress::add_piece(std::uint64_t length, std::optional<std::uint64_t> announced) {
    received_ = length > UINT64_MAX - received_ ? UINT64_MAX : received_ + length;
    if (!announced || *announced == 0) return std::nullopt;
    const std::uint64_t total = *announced;
    if (received_ >= total) return 100u;
    // received < total here, so received * 100 / total < 100; 128 bits keep the product exact.
    __extension__ using Wide = unsigned __int128;
    return static_cast<unsigned>(static_cast<Wide>(received_) * 100 / total);
}

}  // namespace skyvane

#include "firmware/update_progress.hpp"

namespace skyvane {

std::optional<unsigned> UpdateProgress::add_piece(std::uint64_t length) {
    received_ = length > UINT64_MAX - received_ ? UINT64_MAX : received_ + length;
    if (!total_ || *total_ == 0) return std::nullopt;
    if (received_ >= *total_) return 100u;
    // received < total here, so received * 100 / total < 100; 128 bits keep the product exact.
    __extension__ using Wide = unsigned __int128;
    return static_cast<unsigned>(static_cast<Wide>(received_) * 100 / *total_);
}

}  // namespace skyvane

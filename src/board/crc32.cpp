/*
 * Builds the 256-entry table at compile time, each byte value shifted eight times through the
 * reflected polynomial. The running state is then updated with one table lookup per byte, so Crc32
 * can take data in pieces while crc32 handles a single run.
 */
#include "board/crc32.hpp"

#include <array>

namespace skyvane {
namespace {

constexpr std::array<std::uint32_t, 256> make_crc32_table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr auto crc32_table = make_crc32_table();

}  // namespace

void Crc32::add(const std::uint8_t* data, std::size_t size) {
    std::uint32_t c = state_;
    for (std::size_t i = 0; i < size; ++i) c = crc32_table[(c ^ data[i]) & 0xFFu] ^ (c >> 8);
    state_ = c;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
    Crc32 crc;
    crc.add(data, size);
    return crc.value();
}

}  // namespace skyvane

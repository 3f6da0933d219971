#pragma once
// UF2 files for tests, benchmarks and the fuzzer's seeds: blocks as fields that a test can
// spoil one at a time, and whole ZEP firmware files carrying an identity text.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board_records.hpp"
#include "board/protocol.hpp"

namespace skyvane::test {

struct Uf2Block {
    std::uint32_t magic0 = 0x0A324655;
    std::uint32_t magic1 = 0x9E5D5157;
    std::uint32_t flags = 0x00002000;
    std::uint32_t address = 0x10000000;
    std::uint32_t size = 0;
    std::uint32_t number = 0;
    std::uint32_t count = 0;
    std::uint32_t family = 0xE48BFF56;
    std::string payload;  // up to 476 bytes are written; the rest of the data area is zero
    std::uint32_t magic_end = 0x0AB16F30;
};

inline void put_le32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline std::string uf2_bytes(const std::vector<Uf2Block>& blocks) {
    std::string out;
    out.reserve(blocks.size() * 512);
    for (const Uf2Block& b : blocks) {
        put_le32(out, b.magic0);
        put_le32(out, b.magic1);
        put_le32(out, b.flags);
        put_le32(out, b.address);
        put_le32(out, b.size);
        put_le32(out, b.number);
        put_le32(out, b.count);
        put_le32(out, b.family);
        std::string data = b.payload.substr(0, 476);
        data.resize(476, '\0');
        out += data;
        put_le32(out, b.magic_end);
    }
    return out;
}

// The image cut into blocks of `payload` bytes from `address`, numbered in order.
inline std::vector<Uf2Block> uf2_blocks_for(std::string_view image, std::uint32_t payload = 256,
                                            std::uint32_t address = 0x10000000) {
    std::vector<Uf2Block> blocks;
    for (std::size_t at = 0; at < image.size(); at += payload) {
        Uf2Block b;
        b.payload = std::string(image.substr(at, payload));
        b.size = static_cast<std::uint32_t>(b.payload.size());
        b.address = address + static_cast<std::uint32_t>(at);
        b.number = static_cast<std::uint32_t>(blocks.size());
        blocks.push_back(std::move(b));
    }
    for (auto& b : blocks) b.count = static_cast<std::uint32_t>(blocks.size());
    return blocks;
}

// Renumbers the blocks by position and sets every count to their number.
inline void renumber(std::vector<Uf2Block>& blocks) {
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        blocks[i].number = static_cast<std::uint32_t>(i);
        blocks[i].count = static_cast<std::uint32_t>(blocks.size());
    }
}

// A flash image of `size` bytes (at least 64): a vector table's worth of code-like bytes, then
// the identity text with its terminating zero byte, then more bytes.
inline std::string zep_image(const Firmware& firmware, std::size_t size = 4096) {
    std::string image;
    image.reserve(size);
    for (std::size_t i = 0; i < 48; ++i) image.push_back(static_cast<char>(0x80 + (i * 7) % 0x7F));
    image += firmware_text(firmware);
    image.push_back('\0');
    for (std::size_t i = 0; image.size() < size; ++i) image.push_back(static_cast<char>((i * 31 + 3) & 0xFF));
    image.resize(std::max(size, image.size()));
    return image;
}

// A whole ZEP firmware file for `firmware`.
inline std::string zep_uf2(const Firmware& firmware, std::size_t image_size = 4096, std::uint32_t payload = 256) {
    return uf2_bytes(uf2_blocks_for(zep_image(firmware, image_size), payload));
}

// The marker search as it reads most plainly, to compare the reader's search with: every
// marker's text read on its own, first to last (quadratic in the worst case; for small images).
inline std::optional<Firmware> identity_marker_by_marker(std::string_view image) {
    for (std::size_t at = image.find("ZEP-FW"); at != std::string_view::npos; at = image.find("ZEP-FW", at + 6)) {
        std::size_t end = at;
        while (end < image.size() && image[end] >= 0x20 && image[end] <= 0x7E) ++end;
        if (auto firmware = parse_ident_line(image.substr(at, end - at))) return firmware;
    }
    return std::nullopt;
}

}  // namespace skyvane::test

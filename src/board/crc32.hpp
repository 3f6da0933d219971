#pragma once
// The standard CRC-32 (reflected, polynomial 0xEDB88320, start 0xFFFFFFFF, final inversion),
// as the board's DUMP reply carries it over the records' bytes.
#include <cstddef>
#include <cstdint>

namespace skyvane {

class Crc32 {
public:
    void add(const std::uint8_t* data, std::size_t size);
    std::uint32_t value() const { return ~state_; }

private:
    std::uint32_t state_ = 0xFFFFFFFFu;
};

// The CRC-32 of one run of bytes; "123456789" gives 0xCBF43926.
std::uint32_t crc32(const std::uint8_t* data, std::size_t size);

}  // namespace skyvane

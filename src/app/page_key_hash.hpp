#pragma once
// The hash behind the page-file table: the build's embed tool picks a seed under which every
// key of the table lands in a slot of its own, and the lookup hashes with the same seed.
#include <cstdint>
#include <string_view>

namespace skyvane {

constexpr std::uint32_t page_key_hash(std::uint32_t seed, std::string_view key) {
    std::uint32_t h = 2166136261u ^ (seed * 0x9E3779B9u);
    for (const char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    return h;
}

}  // namespace skyvane

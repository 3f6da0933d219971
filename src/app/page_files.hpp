#pragma once
// The page's files as the build embeds them: each brotli-compressed under its key ("/index.html"),
// found in constant time through a collision-free slot table, and decompressed only when asked for.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace skyvane {

struct PageFile {
    std::string_view key;            // "/index.html"
    const unsigned char* compressed; // brotli stream
    std::size_t compressed_size;
    std::size_t size;                // bytes once decompressed
};

struct PageFileTable {
    const PageFile* files;
    std::size_t file_count;
    // slots[page_key_hash(seed, key) & (slot_count - 1)] holds the file's index + 1 (0 = empty);
    // slot_count is a power of two.
    const std::uint16_t* slots;
    std::size_t slot_count;
    std::uint32_t seed;
    // The script-src hash sources ('sha256-...') of the page's scripts, in page order.
    const std::string_view* script_hashes;
    std::size_t script_hash_count;
};

// The product's page files (generated at build time from ui/).
const PageFileTable& embedded_page_files();

// The file stored under `key`, or null.
const PageFile* find_page_file(const PageFileTable& table, std::string_view key);

// The file's bytes. Fails only when the stored stream is damaged.
Result<std::string> decompress_page_file(const PageFile& file);

// The content type served for a key: by its extension, text types with charset=utf-8.
std::string_view content_type_for(std::string_view key);

}  // namespace skyvane

/*
 * Finds embedded page files through a seeded hash slot table with one hash and one key comparison,
 * decompresses them with brotli into a new string on each call, and picks a content type by
 * extension.
 */
#include "app/page_files.hpp"

#include <brotli/decode.h>

#include <array>
#include <utility>

#include "app/page_key_hash.hpp"

namespace skyvane {

const PageFile* find_page_file(const PageFileTable& table, std::string_view key) {
    if (table.slot_count == 0) return nullptr;
    // The mask works as a modulo because slot_count is a power of two: with 64 slots, hash 200
    // lands in slot 8.
    const std::uint32_t slot = page_key_hash(table.seed, key) & static_cast<std::uint32_t>(table.slot_count - 1);
    const std::uint16_t entry = table.slots[slot];
    if (entry == 0 || entry > table.file_count) return nullptr;
    const PageFile& file = table.files[entry - 1];
    // A key outside the table can still hash to an occupied slot, hence the full comparison.
    return file.key == key ? &file : nullptr;
}

Result<std::string> decompress_page_file(const PageFile& file) {
    std::string out(file.size, '\0');
    std::size_t decoded = out.size();
    const auto status = BrotliDecoderDecompress(file.compressed_size, file.compressed, &decoded,
                                                reinterpret_cast<std::uint8_t*>(out.data()));
    // decoded goes in as the buffer size and comes back as the bytes written, so a stream that
    // decodes short also counts as damaged.
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size)
        return fail("The page file " + std::string(file.key) + " is damaged in this copy of Skyvane.");
    return out;
}

std::string_view content_type_for(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json; charset=utf-8"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml; charset=utf-8"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".webp", "image/webp"},
    }};
    const auto slash = key.rfind('/');
    const auto dot = key.rfind('.');
    // The dot must follow the last slash, and the extension is lowercased, so "/a/logo.PNG" gets
    // image/png.
    if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
        std::string ext;
        for (const char c : key.substr(dot)) ext += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        for (const auto& [suffix, type] : types)
            if (ext == suffix) return type;
    }
    return "application/octet-stream";
}

}  // namespace skyvane

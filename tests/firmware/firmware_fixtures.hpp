#pragma once
// The signed fixtures of tests/firmware/fixtures (made by make_fixtures.sh with minisign).
#include <sodium.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/test_support.hpp"

namespace skyvane::test {

inline std::filesystem::path fixture_path(std::string_view name) {
    return std::filesystem::path(SKYVANE_SOURCE_DIR) / "tests/firmware/fixtures" / name;
}

inline std::string fixture(std::string_view name) { return read_file(fixture_path(name)); }

// Standard padded Base64, as keys and signatures travel.
inline std::string base64(std::string_view bytes) {
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

// The key and signature texts as the configuration and the list carry them.
inline std::string maker_key_text() { return base64(fixture("maker.pub")); }
inline std::string other_key_text() { return base64(fixture("other.pub")); }
inline std::string signature_text(std::string_view signature_file) { return base64(fixture(signature_file)); }

}  // namespace skyvane::test

#include "firmware/firmware_list.hpp"

namespace skyvane::test {

// The list entry of a fixture image as the maker would publish it.
inline Entry fixture_entry(std::string_view image, std::string board = "B", std::string firmware = "0.3.0",
                           std::uint32_t protocol = 2) {
    Entry entry;
    entry.board = std::move(board);
    entry.firmware = std::move(firmware);
    entry.protocol = protocol;
    entry.url = "https://tarnwick.com/zep/" + std::string(image);
    entry.size = fixture(image).size();
    entry.signature = signature_text(std::string(image) + ".minisig");
    return entry;
}

}  // namespace skyvane::test

#pragma once
// Paths shown to the user and to the page: the bytes the system holds, read as UTF-8.
#include <filesystem>
#include <string>
#include <string_view>

namespace skyvane {

// `bytes` as valid UTF-8: every maximal run that is not part of a valid sequence becomes
// U+FFFD, the way lossy decoders commonly treat broken text.
std::string lossy_utf8(std::string_view bytes);

// The path as text (lossy_utf8 of its bytes).
std::string path_text(const std::filesystem::path& path);

}  // namespace skyvane

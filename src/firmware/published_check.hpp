#pragma once
// The checks a published firmware image passes before it is kept, offered or installed: its
// length, the maker's signature, the UF2 reader, and that it is the firmware the list names.
#include <string>
#include <string_view>

#include "firmware/firmware_list.hpp"
#include "firmware/uf2.hpp"
#include "core/result.hpp"

namespace skyvane {

// "Firmware {firmware} for ZEP rev {board} from the maker's web site"
std::string published_image_label(const Entry& entry);

// Checks `bytes` against `entry` with `key_text` (the Base64 text of the maker's minisign
// public-key file), in this order: length, key, signature, verification (pre-hashed signatures
// only), read_uf2, identity. The image's record, or the message of the first failed check.
Result<FirmwareImage> check_published_firmware(const Entry& entry, std::string_view bytes, std::string_view key_text);

}  // namespace skyvane

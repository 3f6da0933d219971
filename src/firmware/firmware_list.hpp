#pragma once
// The maker's published firmware list ("/zep/firmware.json" on its web site): the reader, the
// rule for usable entries, the newest entry for a board revision, the saved image's file name
// and whether an image's address lies on the list's own site. All pure.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace skyvane {

inline constexpr std::string_view firmware_list_format = "tarnwick.zep.firmware";
// The largest image an entry may name (8 MiB).
inline constexpr std::uint64_t max_published_image_bytes = 0x800000;

struct Entry {
    std::string board;      // hardware revision, e.g. "B"
    std::string firmware;   // major.minor.patch
    std::uint32_t protocol = 0;
    std::string published;  // passed on unread; empty when absent
    std::string notes;      // passed on unread; empty when absent
    std::string url;
    std::uint64_t size = 0;
    std::string signature;  // Base64 of a minisign signature file over the image
};

struct Manifest {
    std::string format;
    std::uint32_t version = 0;
    std::vector<Entry> firmware;  // only usable entries, in the list's order
};

inline constexpr const char* firmware_list_unreadable_text =
    "The firmware list from the maker's web site could not be read: it is not the list Skyvane expects.";
inline constexpr const char* firmware_list_newer_text =
    "The firmware list on the maker's web site is in a newer form than this copy of Skyvane understands. "
    "Update Skyvane.";

// The one place the unreadable-list message is made; the reader's own descriptions are dropped.
Error firmware_list_unreadable();

// The list's bytes as fetched or saved (leading byte-order marks allowed) to a Manifest of the
// usable entries, or one of the two messages above.
Result<Manifest> parse_firmware_list(std::string_view bytes);

bool entry_is_usable(const Entry& entry);
void keep_usable_entries(std::vector<Entry>& entries);

// The last entry of the highest version among those whose board is exactly `board`; nullptr for none.
const Entry* newest_entry_for_board(const std::vector<Entry>& entries, std::string_view board);

// "ZEP_rev-{board in small letters}_firmware_{version}.uf2" ("unknown" for a version that does not read).
std::string cached_firmware_name(const Entry& entry);

// True when `chosen` (an element of `entries`, the newest entry of its revision) would be saved
// under the same file name as the newest entry of another revision that comes before it in the
// list (B 0.4.0 and b 0.4.0 are both ZEP_rev-b_firmware_0.4.0.uf2). The earlier entry keeps the
// name; `chosen` is left unused, so a saved image is always that of the one entry using its name.
bool saved_name_taken_earlier(const std::vector<Entry>& entries, const Entry& chosen);

// True when `image_url` starts with the list address's scheme, "://" and host part exactly as
// written, followed by "/".
bool url_on_host(std::string_view list_url, std::string_view image_url);

}  // namespace skyvane

#pragma once
// The maker's published firmware: the offer of the newest signed image of each board revision
// (fetched, checked and kept in the Firmware folder, or from what is kept there when the site
// cannot be reached), and the install of a kept one.
//
// The Firmware folder (Documents/Tarnwick/ZEP/Firmware) holds "firmware.json", the last list
// fetched that could be read, and one image per published firmware under its
// cached_firmware_name; everything there is written with save_file_atomically and never deleted
// (only the temporary files of saves whose process ended are swept by `published`).
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/connection.hpp"
#include "firmware/firmware_list.hpp"
#include "firmware/uf2.hpp"
#include "core/result.hpp"
#include "platform/http_get.hpp"

namespace skyvane {

// Where the published firmware is looked for.
struct FirmwareSite {
    std::string list_url;
    std::string public_key;  // minisign public key text; empty when not configured
};

inline constexpr std::uint64_t firmware_list_cap = 262144;  // 256 KiB
inline constexpr const char* firmware_list_file_name = "firmware.json";

struct PublishedFirmware {
    std::string board;
    FirmwareImage image;
    std::string name;    // the image's file name in the Firmware folder
    std::string folder;  // the Firmware folder's path as text
    std::string published;
    std::string notes;
};

struct PublishedReply {
    bool from_site = false;
    std::vector<PublishedFirmware> offers;
    std::optional<std::string> problem;  // the first problem met
};

inline constexpr const char* no_firmware_site_text =
    "This copy of Skyvane does not look for firmware on the maker's web site.";
// P1, P2, P3 and N.
std::string needs_newer_skyvane_text(const Entry& entry);
std::string other_site_text(const Entry& entry);
std::string no_good_copy_text(const Entry& entry);
std::string no_local_firmware_error(std::string_view board);

// Documents/Tarnwick/ZEP/Firmware. Touches no disk.
std::filesystem::path firmware_folder(const std::filesystem::path& documents);

PublishedFirmware build_published_firmware(const Entry& entry, const std::filesystem::path& folder,
                                           const FirmwareImage& image);

// Never fails: what could be offered, and the first problem met. No site: nothing is looked for.
PublishedReply published_task(const std::filesystem::path& documents, const std::optional<FirmwareSite>& site,
                              const NetworkSettings& network, bool ask);
std::string serialize_published_reply(const PublishedReply& reply);

// Installs `image` (the checked bytes of a kept published image) on the board.
using PublishedInstaller = std::function<Result<ConnectionSummary>(std::string_view image)>;
// The kept list and image for `board`, checked again and handed to `install`.
Result<ConnectionSummary> install_published_task(const std::filesystem::path& documents,
                                                 const std::optional<FirmwareSite>& site, const std::string& board,
                                                 const PublishedInstaller& install);

}  // namespace skyvane

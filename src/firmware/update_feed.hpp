#pragma once
// The application's update feed: one small JSON document at the feed address.
//
//   {"format": "tarnwick.skyvane.update",
//    "version": "0.4.0",                        a semantic version
//    "notes": "What changed.",                  optional (or null)
//    "pub_date": "2026-12-01T12:00:00Z",        optional (or null)
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64 of the .minisig file>"}}}
//
// Members of other names are passed over, so later feeds can say more. The package of a platform
// is the application's executable for it, signed with minisign (prehashed) by the release key.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"

namespace skyvane {

inline constexpr std::string_view update_feed_format = "tarnwick.skyvane.update";

struct UpdatePackage {
    std::string url;
    std::string signature;  // Base64 of the whole .minisig file
};

struct UpdateFeed {
    std::string format;
    std::string version;
    std::string notes;     // empty when the feed gives none
    std::string pub_date;  // empty when the feed gives none
    std::vector<std::pair<std::string, UpdatePackage>> platforms;  // in the feed's order
};

// Reads a feed strictly; the error is the reader's description ("missing field `version` at
// line 1 column 40").
Result<UpdateFeed> read_update_feed(std::string_view text);

// The platform key of this build: "linux-x86_64", "linux-aarch64", ...
std::string_view this_platform_key();

// The reply of check_update when a newer version is offered.
struct UpdateInfo {
    std::string version;  // as the feed writes it
    std::string current;  // the running version
    std::string notes;    // empty when the feed gives none
};

// What a feed offers to a running copy.
struct UpdateOffer {
    UpdateInfo info;
    UpdatePackage package;
};

// The offer of `feed` to a copy running `current` on `platform`: none unless the feed's version
// is strictly newer. Errors: a newer version without a package for the platform, or whose
// package address is not HTTPS; `site` names the feed's host in them.
Result<std::optional<UpdateOffer>> offer_from_feed(const UpdateFeed& feed, std::string_view current,
                                                   std::string_view platform, std::string_view site);

// Compact JSON of the reply of check_update: the UpdateInfo, or null without an offer.
std::string update_info_json(const std::optional<UpdateInfo>& info);

}  // namespace skyvane

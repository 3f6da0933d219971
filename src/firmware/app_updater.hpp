#pragma once
// Skyvane's own updater: reads the update feed, downloads the offered package (the new
// executable) beside the installed one, checks its minisign signature with the release key and
// puts it in place. The restart that follows is the host's (AppHost::restart_as).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "firmware/update_feed.hpp"
#include "firmware/update_install.hpp"
#include "platform/http_get.hpp"
#include "core/app_config.hpp"
#include "core/result.hpp"

namespace skyvane {

// Where updates come from and go to. The application takes everything from its configuration;
// the test hosts may point it at a test feed, another key, their own certificate and time
// limit, and a folder that stands in for the executable's own.
struct UpdateSite {
    std::string feed_url;        // empty: the configuration's first endpoint
    std::string public_key;      // empty: the configuration's pubkey
    std::optional<std::filesystem::path> install_dir;
    NetworkSettings network;     // the extra certificate and the connect time-out
    std::optional<std::chrono::milliseconds> time_limit;  // replaces the commands' own limits
};

// The largest package accepted: far above any Skyvane executable.
inline constexpr std::uint64_t max_update_package_bytes = 256ull << 20;
// The largest feed accepted.
inline constexpr std::uint64_t max_update_feed_bytes = 256ull << 10;

class AppUpdater {
public:
    // Told of every piece of the package as it arrives: its length, and the length the server
    // announced (when it announced a valid one).
    using PieceCallback = std::function<void(std::uint64_t length, std::optional<std::uint64_t> announced)>;

    // An updater for the configuration's settings with `time_limit` for each request (unless the
    // site replaces it). Fails when the settings name no feed.
    static Result<AppUpdater> build(const UpdaterSettings& settings, std::string running_version,
                                    const UpdateSite& site, std::chrono::milliseconds time_limit);

    // Asks the feed: an offer when it names a strictly newer version, none otherwise.
    Result<std::optional<UpdateOffer>> check() const;

    // Downloads the offer's package into a private folder beside the installed executable and
    // checks its signature; the result is ready to be put in place. Nothing is installed here.
    Result<std::unique_ptr<StagedPackage>> download(const UpdateOffer& offer, const PieceCallback& on_piece) const;

    // Puts a checked package in place of the installed executable; gives the executable's path.
    Result<std::filesystem::path> install(StagedPackage& package) const;

    const std::string& feed_url() const { return feed_url_; }

private:
    AppUpdater() = default;

    std::string feed_url_;
    std::string public_key_;
    std::string running_version_;
    std::optional<std::filesystem::path> install_dir_;
    NetworkSettings network_;
};

// "404 Not Found": the status and its standard reason phrase (the bare number when it has none).
std::string http_status_text(long status);

}  // namespace skyvane

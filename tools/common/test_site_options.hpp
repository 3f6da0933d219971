#pragma once
// Options of the test hosts (skyvane-probe, skyvane-testhost) that point the back end at
// loopback servers in place of the maker's web site. The application itself has none of them.
//
//   --firmware-site URL   the address of the published firmware list
//   --ca-file FILE        a certificate to trust in addition to the system's
//   --public-key TEXT     the key text (Base64 of a minisign public-key file) in place of the
//                         built-in one
//   --update-feed URL     the address of the application's update feed
//   --install-dir DIR     install updates into DIR (the running executable's name there)
//   --update-time-limit MS  the time limit of each update request, in place of 30 s and 600 s
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "app/service.hpp"

namespace skyvane {

struct TestSiteOptions {
    std::optional<std::string> firmware_site;
    std::optional<std::filesystem::path> ca_file;
    std::optional<std::string> public_key;
    std::optional<std::string> update_feed;
    std::optional<std::filesystem::path> install_dir;
    std::optional<unsigned long> update_time_limit_ms;

    static constexpr const char* usage =
        "[--firmware-site URL] [--ca-file FILE] [--public-key TEXT] [--update-feed URL] [--install-dir DIR] "
        "[--update-time-limit MS]";

    // Takes argv[i] and its value when it is one of these options (advancing i); false otherwise.
    bool take(int argc, char** argv, int& i) {
        if (i + 1 >= argc) return false;
        const char* arg = argv[i];
        if (std::strcmp(arg, "--firmware-site") == 0)
            firmware_site = argv[++i];
        else if (std::strcmp(arg, "--ca-file") == 0)
            ca_file = argv[++i];
        else if (std::strcmp(arg, "--public-key") == 0)
            public_key = argv[++i];
        else if (std::strcmp(arg, "--update-feed") == 0)
            update_feed = argv[++i];
        else if (std::strcmp(arg, "--install-dir") == 0)
            install_dir = argv[++i];
        else if (std::strcmp(arg, "--update-time-limit") == 0) {
            // A whole number of milliseconds; anything else is left for the usage message.
            const char* value = argv[i + 1];
            unsigned long ms = 0;
            const auto [end, error] = std::from_chars(value, value + std::strlen(value), ms);
            if (error != std::errc() || *end != '\0') return false;
            update_time_limit_ms = ms;
            ++i;
        } else {
            return false;
        }
        return true;
    }

    // Applied once, right after the Service is made and before any command runs.
    void apply(Service& svc) const {
        if (svc.firmware_site) {
            if (firmware_site) svc.firmware_site->list_url = *firmware_site;
            if (public_key) svc.firmware_site->public_key = *public_key;
        }
        if (ca_file) svc.network.extra_ca_file = *ca_file;
        if (update_feed) svc.updates.feed_url = *update_feed;
        if (install_dir) svc.updates.install_dir = *install_dir;
        if (update_time_limit_ms) svc.updates.time_limit = std::chrono::milliseconds(*update_time_limit_ms);
    }
};

}  // namespace skyvane

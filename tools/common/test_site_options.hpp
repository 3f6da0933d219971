#pragma once
// Options of the test hosts (skyvane-probe, skyvane-testhost) that point the back end at
// loopback servers in place of the maker's web site. The application itself has none of them.
//
//   --firmware-site URL   the address of the published firmware list
//   --ca-file FILE        a certificate to trust in addition to the system's
//   --public-key TEXT     the key text (Base64 of a minisign public-key file) in place of the
//                         built-in one
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include "shell/service.hpp"

namespace skyvane {

struct TestSiteOptions {
    std::optional<std::string> firmware_site;
    std::optional<std::filesystem::path> ca_file;
    std::optional<std::string> public_key;

    static constexpr const char* usage = "[--firmware-site URL] [--ca-file FILE] [--public-key TEXT]";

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
        else
            return false;
        return true;
    }

    // Applied once, right after the Service is made and before any command runs.
    void apply(Service& svc) const {
        if (svc.firmware_site) {
            if (firmware_site) svc.firmware_site->list_url = *firmware_site;
            if (public_key) svc.firmware_site->public_key = *public_key;
        }
        if (ca_file) svc.network.extra_ca_file = *ca_file;
    }
};

}  // namespace skyvane

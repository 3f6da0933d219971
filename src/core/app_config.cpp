/*
 * Builds the application's fixed configuration and answers questions about it. make_config fills
 * the identity, one window record, the page's policy directives and the updater section, which it
 * stores only as JSON text. built_in_config keeps that result for the life of the process.
 * updater_pubkey and updater_settings parse that text again on every call, and a text that does
 * not parse counts as a missing section. content_security_policy and with_directive work on any
 * directive list passed in.
 */
#include "core/app_config.hpp"

#include <nlohmann/json.hpp>

namespace skyvane {
namespace {

// The public half of the release signing key (a minisign public-key file, Base64 on one line).
// Updates and published firmware are checked against it.
constexpr const char* release_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMUUxNTk4N0Q5N0VGODBGOQpSV1Q1Z08rWGZaZ1ZIbm5tRXlBVkFGWmdm"
    "NStlNVhPRXVjM1ZhYVFiSEpzYlNTQXdUbFI3dU01dQo=";

AppConfig make_config() {
    AppConfig config;
    config.identity = ProductIdentity{
        "Skyvane", app_version_text, 0, 3, 0, "com.tarnwick.skyvane", "skyvane",
        "Skyvane - live data, flight logs and firmware for the ZEP board", "Tarnwick", "MIT"};

    WindowRecord main;
    main.label = "main";
    main.create = false;
    main.url = "index.html";
    main.title = "Skyvane - Zepwatch";
    main.width = 1280;
    main.height = 860;
    main.min_width = 1024;
    main.min_height = 680;
    main.zoom_hotkeys_enabled = false;
    config.windows.push_back(main);

    // The page's only connection is the bridge, which needs none: script messages in the window.
    config.csp = {
        {"default-src", "'self'"},
        {"style-src", "'self' 'unsafe-inline'"},
        {"img-src", "'self' data: blob:"},
        {"connect-src", "'none'"},
    };

    // The key reaches the updater through this JSON section, which updater_pubkey reads back.
    nlohmann::json plugins = {
        {"updater",
         {{"endpoints", {"https://tarnwick.com/skyvane/latest.json"}},
          {"pubkey", release_public_key},
          {"windows", {{"installMode", "passive"}}}}},
    };
    config.plugins_json = plugins.dump();
    return config;
}

const nlohmann::json* updater_entry(const nlohmann::json& plugins) {
    // A failed parse with exceptions off gives a discarded value, which is not an object, so bad
    // text also ends here.
    if (!plugins.is_object()) return nullptr;
    const auto it = plugins.find("updater");
    return it != plugins.end() && it->is_object() ? &*it : nullptr;
}

}  // namespace

const AppConfig& built_in_config() {
    // Built on the first call only; the language makes that first initialisation happen once even
    // when threads race for it.
    static const AppConfig config = make_config();
    return config;
}

std::optional<std::string> updater_pubkey(const AppConfig& config) {
    // nullptr and false mean no callback and no exception, so malformed text becomes a discarded
    // value rather than a throw.
    const auto plugins = nlohmann::json::parse(config.plugins_json, nullptr, false);
    const nlohmann::json* updater = updater_entry(plugins);
    if (!updater) return std::nullopt;
    const auto it = updater->find("pubkey");
    if (it == updater->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

Result<UpdaterSettings> updater_settings(const AppConfig& config) {
    const auto plugins = nlohmann::json::parse(config.plugins_json, nullptr, false);
    const nlohmann::json* updater = updater_entry(plugins);
    if (!updater) return fail("The updater has no settings in this build.");
    UpdaterSettings settings;
    // Entries that are not strings are skipped: ["a", 3] yields the single endpoint "a".
    if (const auto it = updater->find("endpoints"); it != updater->end() && it->is_array())
        for (const auto& e : *it)
            if (e.is_string()) settings.endpoints.push_back(e.get<std::string>());
    if (settings.endpoints.empty()) return fail("The updater has no update address in this build.");
    // A missing or non-string key becomes an empty string rather than a failure. The text is
    // parsed a second time here.
    settings.pubkey = updater_pubkey(config).value_or(std::string());
    // install_mode stays empty when "windows" or its "installMode" is absent or not a string.
    if (const auto w = updater->find("windows"); w != updater->end() && w->is_object())
        if (const auto m = w->find("installMode"); m != w->end() && m->is_string())
            settings.install_mode = m->get<std::string>();
    return settings;
}

std::string content_security_policy(const std::vector<CspDirective>& directives,
                                    std::span<const std::string_view> script_hashes) {
    std::string policy;
    bool has_script_src = false;
    for (const auto& d : directives) {
        if (!policy.empty()) policy += "; ";
        policy += d.name + " " + d.sources;
        // Hashes go after each directive named script-src, even when the list holds more than one.
        if (d.name == "script-src") {
            has_script_src = true;
            for (const auto h : script_hashes) policy += " " + std::string(h);
        }
    }
    // With {default-src 'self'} and one hash h, this adds a directive, giving "default-src 'self';
    // script-src 'self' h". With no hashes, no script-src is added.
    if (!has_script_src && !script_hashes.empty()) {
        if (!policy.empty()) policy += "; ";
        policy += "script-src 'self'";
        for (const auto h : script_hashes) policy += " " + std::string(h);
    }
    return policy;
}

std::vector<CspDirective> with_directive(std::vector<CspDirective> directives, std::string_view name,
                                         std::string sources) {
    // Only the first directive with that name is changed; later duplicates keep their sources.
    for (auto& d : directives)
        if (d.name == name) {
            d.sources = std::move(sources);
            return directives;
        }
    directives.push_back({std::string(name), std::move(sources)});
    return directives;
}

}  // namespace skyvane

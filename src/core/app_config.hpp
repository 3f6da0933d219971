#pragma once
// The configuration built into Skyvane: identity, the one window record, the page's
// content-security policy and the plug-in section with the updater's settings.
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace skyvane {

inline constexpr const char* app_version_text = "0.3.0";
inline constexpr const char* product_label_text = "Skyvane 0.3.0";

struct ProductIdentity {
    std::string name;          // "Skyvane"
    std::string version;       // "0.3.0"
    int version_major = 0;
    int version_minor = 0;
    int version_patch = 0;
    std::string identifier;    // "com.tarnwick.skyvane"
    std::string package_name;  // "skyvane"
    std::string description;
    std::string maker;         // "Tarnwick"
    std::string licence;       // "MIT"
};

// A window as the setup hook opens it. Sizes are logical pixels of the content area.
struct WindowRecord {
    std::string label;
    bool create = false;  // never opened by the shell on its own
    std::string url;      // page key without the leading '/'
    std::string title;
    int width = 800;
    int height = 600;
    int min_width = 0;
    int min_height = 0;
    bool resizable = true;
    bool maximized = false;
    bool fullscreen = false;
    bool visible = true;
    bool decorations = true;
    bool focus = true;
    bool drag_drop_enabled = true;
    bool zoom_hotkeys_enabled = true;
    bool incognito = false;
    std::optional<bool> devtools;  // unset: the shell's default (on in debug builds only)
    // The web view's own data folder; unset: the shell's default folder.
    std::optional<std::filesystem::path> data_directory;
};

struct CspDirective {
    std::string name;
    std::string sources;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;
    std::string install_mode;
};

struct AppConfig {
    ProductIdentity identity;
    std::vector<WindowRecord> windows;
    std::vector<CspDirective> csp;
    // The plug-in section as JSON: {"updater": {"endpoints": [...], "pubkey": "...", "windows": {...}}}.
    std::string plugins_json;
};

const AppConfig& built_in_config();

// The updater's "pubkey" when the plug-in section holds it as a JSON string.
std::optional<std::string> updater_pubkey(const AppConfig& config);
// Every setting of the "updater" entry, or what is wrong with it.
Result<UpdaterSettings> updater_settings(const AppConfig& config);

// The policy text: the directives in order, then script-src with 'self' and the script hashes
// (when there are any), separated by "; ".
std::string content_security_policy(const std::vector<CspDirective>& directives,
                                    std::span<const std::string_view> script_hashes);

// A copy of `directives` with the sources of `name` replaced (added at the end when absent).
std::vector<CspDirective> with_directive(std::vector<CspDirective> directives, std::string_view name,
                                         std::string sources);

}  // namespace skyvane

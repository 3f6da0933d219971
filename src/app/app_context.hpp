#pragma once
// Everything built into the application that the desktop shell runs it with.
#include <optional>
#include <string>

#include "core/app_config.hpp"
#include "app/page_files.hpp"

namespace skyvane {

struct AppContext {
    AppConfig config;
    const PageFileTable* pages = nullptr;
    // The content-security policy sent with every page file (the script hashes included).
    std::string page_policy;
    // The window icon: the page's logo (PNG bytes) when the page has one.
    std::optional<std::string> window_icon_png;
};

// Builds the context from the built-in configuration and the page's files. Runs once, on the
// start-up thread.
AppContext build_app_context(const PageFileTable& pages);

}  // namespace skyvane

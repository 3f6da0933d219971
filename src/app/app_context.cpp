/*
 * Assembles the start-up context: the built-in configuration, a pointer to the page table (which
 * must outlive the context), the page policy built with the table's script hashes, and the logo's
 * PNG bytes.
 */
#include "app/app_context.hpp"

namespace skyvane {

AppContext build_app_context(const PageFileTable& pages) {
    AppContext context;
    context.config = built_in_config();
    context.pages = &pages;
    context.page_policy = content_security_policy(
        context.config.csp, std::span<const std::string_view>(pages.script_hashes, pages.script_hash_count));
    if (const PageFile* logo = find_page_file(pages, "/logo.png")) {
        auto bytes = decompress_page_file(*logo);
        // A logo that fails to decompress is skipped, and the window gets no icon.
        if (bytes) context.window_icon_png = std::move(bytes).value();
    }
    return context;
}

}  // namespace skyvane

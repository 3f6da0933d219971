#include "app/update_commands.hpp"

#include <mutex>
#include <string>

#include "firmware/app_updater.hpp"
#include "firmware/update_progress.hpp"
#include "core/app_config.hpp"

namespace skyvane {
namespace {

const std::string could_not_check = "Could not check for updates: ";
const std::string could_not_install = "The update could not be installed: ";

// Installs take turns: one at a time stages its package beside the executable and replaces it.
std::mutex install_turn;

// The updater as the configuration describes it, with what the host chose in the Service.
Result<AppUpdater> make_updater(const Service& svc, std::chrono::milliseconds time_limit) {
    const AppConfig& config = built_in_config();
    const auto settings = updater_settings(config);
    if (!settings) return fail(settings.error());
    UpdateSite site;
    site.feed_url = svc.updates.feed_url;
    site.install_dir = svc.updates.install_dir;
    site.time_limit = svc.updates.time_limit;
    site.network = svc.network;
    // The key the published firmware is checked with: the configuration's, unless a test host
    // gave another.
    if (svc.firmware_site) site.public_key = svc.firmware_site->public_key;
    return AppUpdater::build(*settings, config.identity.version, site, time_limit);
}

}  // namespace

Result<Body> prepare_check_update(const nlohmann::json&, const CommandEnv& env) {
    return Body([svc = env.svc]() -> Reply {
        const auto updater = make_updater(*svc, check_update_time_limit);
        if (!updater) return fail(could_not_check + updater.error());
        const auto offer = updater->check();
        if (!offer) return fail(could_not_check + offer.error());
        return update_info_json(*offer ? std::optional<UpdateInfo>((*offer)->info) : std::nullopt);
    });
}

Result<Body> prepare_install_update(const nlohmann::json&, const CommandEnv& env) {
    return Body([svc = env.svc, app = env.app]() -> Reply {
        const std::lock_guard turn(install_turn);
        const auto updater = make_updater(*svc, install_update_time_limit);
        if (!updater) return fail(could_not_check + updater.error());
        const auto offer = updater->check();
        if (!offer) return fail(could_not_check + offer.error());
        if (!*offer) return fail("This copy is already up to date.");

        // Every received piece gives one event, before it is added to the package.
        UpdateProgress progress;
        const AppHandle progress_app = app;
        const auto on_piece = [&](std::uint64_t length, std::optional<std::uint64_t> announced) {
            if (const auto percent = progress.add_piece(length, announced))
                (void)progress_app->emit_event("update-progress", std::to_string(*percent));
        };
        auto package = updater->download(**offer, on_piece);
        if (!package) return fail(could_not_install + package.error());
        const auto installed = updater->install(**package);
        if (!installed) return fail(could_not_install + installed.error());

        // The new version takes this process's place; the call is answered only when it could not.
        const std::string reason = app->restart_as(*installed);
        return fail("Skyvane " + (*offer)->info.version + " is installed, but it could not be started: " + reason +
                    ". Start Skyvane again to use it.");
    });
}

}  // namespace skyvane

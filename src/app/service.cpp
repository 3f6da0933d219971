/*
 * Builds the shared Service with a simulator slot on the given clock and the firmware site, and
 * decides which installer seams a Service uses.
 */
#include "app/service.hpp"
#include "core/app_config.hpp"

namespace skyvane {

InstallerSeams installer_seams_of(const Service& svc) {
    if (svc.installer_seams) return *svc.installer_seams;
    // Real seams pause on the simulator's clock when a slot exists, else on a fresh steady clock.
    return real_installer_seams(svc.simulator ? svc.simulator->clock : make_steady_clock());
}

std::shared_ptr<Service> make_service(std::filesystem::path documents_dir,
                                      std::optional<std::string> updater_pubkey,
                                      std::shared_ptr<Clock> sim_clock) {
    auto svc = std::make_shared<Service>();
    svc->documents_dir = std::move(documents_dir);
    svc->simulator = std::make_shared<SimulatorSlot>(std::move(sim_clock));
    svc->product_label = product_label_text;
    svc->firmware_site = FirmwareSite{published_list_url, updater_pubkey.value_or(std::string())};
    return svc;
}

}  // namespace skyvane

/*
 * Builds the shared Service: stores the Documents folder, creates the simulator slot around the
 * given clock with no board yet, sets the product label and points the firmware site at the
 * published list, with an empty key when none is configured.
 */
#include "shell/service.hpp"

#include "board/connection.hpp"
#include "board/sim_board.hpp"

namespace skyvane {

SimulatorSlot::SimulatorSlot(std::shared_ptr<Clock> c) : clock(std::move(c)) {}
SimulatorSlot::~SimulatorSlot() = default;
ConnectionSlot::ConnectionSlot() = default;
ConnectionSlot::~ConnectionSlot() = default;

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

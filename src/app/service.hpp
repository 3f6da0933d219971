#pragma once
// The one state shared between commands: the board's two locked slots, the Documents folder,
// the product label, where the published firmware lies and how updates and installs are made.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "board/board_slots.hpp"
#include "core/clock.hpp"
#include "firmware/installer.hpp"
#include "firmware/published.hpp"
#include "platform/http_get.hpp"

namespace skyvane {

// Where application updates come from and go to, when not where the configuration says: the
// application leaves these empty; the test hosts name a loopback feed, a folder standing in for
// the executable's own and a short request time limit.
struct UpdateOverrides {
    std::string feed_url;
    std::optional<std::filesystem::path> install_dir;
    std::optional<std::chrono::milliseconds> time_limit;
};

// The board's two slots (the simulated board and the one connection) and what the commands
// share besides them.
struct Service : BoardSlots {
    std::filesystem::path documents_dir;
    std::string product_label;
    std::optional<FirmwareSite> firmware_site;
    // How the application's own HTTPS requests are made (the defaults, except in test hosts).
    NetworkSettings network;
    UpdateOverrides updates;
    // How the firmware installer pauses, lists ports and boot drives, opens connections and
    // copies; chosen by whoever builds the Service. None: the real ones, pausing on the
    // simulator's clock.
    std::shared_ptr<const InstallerSeams> installer_seams;
};

inline constexpr const char* published_list_url = "https://tarnwick.com/zep/firmware.json";

// The Service's own installer seams: those it was built with, else the real ones on its
// simulator's clock.
InstallerSeams installer_seams_of(const Service& svc);

// Builds the Service: `updater_pubkey` is the configuration's updater "pubkey" when that
// is a JSON string (nullopt otherwise); `sim_clock` drives the simulated board.
std::shared_ptr<Service> make_service(std::filesystem::path documents_dir,
                                      std::optional<std::string> updater_pubkey,
                                      std::shared_ptr<Clock> sim_clock = make_steady_clock());

}  // namespace skyvane

#pragma once
// The one state shared between commands: the Documents folder, the two locked slots all
// board work passes through, the product label and where the published firmware lies.
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/http_get.hpp"
#include "shell/clock.hpp"

namespace skyvane {

class SimBoard;          // board/sim_board.hpp
struct BoardConnection;  // board/connection.hpp
struct InstallerSeams;   // firmware/installer.hpp

struct FirmwareSite {
    std::string list_url;
    std::string public_key;  // minisign public key text; empty when not configured
};

// Where application updates come from and go to, when not where the configuration says: the
// application leaves these empty; the test hosts name a loopback feed, a folder standing in for
// the executable's own and a short request time limit.
struct UpdateOverrides {
    std::string feed_url;
    std::optional<std::filesystem::path> install_dir;
    std::optional<std::chrono::milliseconds> time_limit;
};

// The simulated board's slot: empty until the first connection to "sim", then kept.
// A SimLink holds its own shared handle on it.
struct SimulatorSlot {
    explicit SimulatorSlot(std::shared_ptr<Clock> clock);
    ~SimulatorSlot();
    std::mutex mutex;
    std::unique_ptr<SimBoard> board;      // guarded by mutex
    const std::shared_ptr<Clock> clock;   // the simulated board's wall clock
};

// The one open board connection (empty when none), guarded by its mutex.
struct ConnectionSlot {
    ConnectionSlot();
    ~ConnectionSlot();
    std::mutex mutex;
    std::unique_ptr<BoardConnection> connection;  // guarded by mutex
};

struct Service {
    std::filesystem::path documents_dir;
    std::shared_ptr<SimulatorSlot> simulator;
    std::string product_label;
    ConnectionSlot connection;
    std::optional<FirmwareSite> firmware_site;
    // How the application's own HTTPS requests are made (the defaults, except in test hosts).
    NetworkSettings network;
    UpdateOverrides updates;
    // How the firmware installer pauses, lists ports and boot drives, opens connections and
    // copies; chosen by whoever builds the Service. None: the real ones, pausing on the
    // simulator's clock.
    std::shared_ptr<const InstallerSeams> installer_seams;
};

inline constexpr const char* app_version_text = "0.3.0";
inline constexpr const char* product_label_text = "Skyvane 0.3.0";
inline constexpr const char* published_list_url = "https://tarnwick.com/zep/firmware.json";

// Builds the Service: `updater_pubkey` is the configuration's updater "pubkey" when that
// is a JSON string (nullopt otherwise); `sim_clock` drives the simulated board.
std::shared_ptr<Service> make_service(std::filesystem::path documents_dir,
                                      std::optional<std::string> updater_pubkey,
                                      std::shared_ptr<Clock> sim_clock = make_steady_clock());

}  // namespace skyvane

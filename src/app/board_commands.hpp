#pragma once
// The board's commands: ports, connect, disconnect and live.
#include <optional>
#include <string>
#include <vector>

#include "app/commands.hpp"
#include "board/connection.hpp"
#include "board/ports.hpp"
#include "firmware/boot_drives.hpp"

namespace skyvane {

struct PortsReply {
    std::vector<PortEntry> ports;
    std::vector<std::string> bootloader;
    std::optional<ConnectionSummary> connected;
};

// The boot drives' paths as text, with U+FFFD for bytes that are not valid UTF-8.
std::vector<std::string> bootloader_paths(const std::vector<BootDrive>& drives);
std::string ports_reply_json(const PortsReply& reply);

Reply ports_body(Service& svc);
Reply connect_body(Service& svc, const std::string& port);
Reply disconnect_body(Service& svc);
// Asks the connected board for its status and answers with its view.
Reply live_body(Service& svc);

Result<Body> prepare_ports(const nlohmann::json& args, const CommandEnv& env);
Result<Body> prepare_connect(const nlohmann::json& args, const CommandEnv& env);
Result<Body> prepare_disconnect(const nlohmann::json& args, const CommandEnv& env);
Result<Body> prepare_live(const nlohmann::json& args, const CommandEnv& env);

}  // namespace skyvane

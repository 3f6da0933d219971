#pragma once
// The firmware commands: pick_firmware (choose a UF2 file and say what it holds),
// install_firmware (install the file at a path through the firmware installer), published (the
// maker's firmware on offer) and install_published (install one of those).
#include <filesystem>
#include <optional>
#include <string>

#include "board/connection.hpp"
#include "firmware/published.hpp"
#include "firmware/uf2.hpp"
#include "core/app_host.hpp"
#include "app/commands.hpp"
#include "app/service.hpp"

namespace skyvane {

struct FirmwarePick {
    std::string path;  // the whole path, invalid UTF-8 replaced by U+FFFD
    std::string name;  // its last component, the same way; empty when it has none
    FirmwareImage image;
};

std::string firmware_pick_json(const FirmwarePick& pick);

// The chosen file and what it holds; nothing when the dialog was closed without a choice.
Result<std::optional<FirmwarePick>> pick_firmware_task(const AppHandle& app);
// Reads the file at `path` again and installs it; the board's summary afterwards.
Result<ConnectionSummary> install_firmware_task(const AppHandle& app, Service& svc, const std::filesystem::path& path);

Result<Body> prepare_pick_firmware(const nlohmann::json& args, const CommandEnv& env);
Result<Body> prepare_install_firmware(const nlohmann::json& args, const CommandEnv& env);
Result<Body> prepare_published(const nlohmann::json& args, const CommandEnv& env);
// install_published {board}: install_published_task with the firmware installer and the
// application's progress events.
Result<Body> prepare_install_published(const nlohmann::json& args, const CommandEnv& env);

}  // namespace skyvane

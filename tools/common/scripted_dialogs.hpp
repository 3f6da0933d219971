#pragma once
// The file dialogs of the scripted hosts: every dialog is answered with one path given on the
// command line, or cancelled when none was given.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/app_host.hpp"
#include "platform/process_restart.hpp"

namespace skyvane {

class ScriptedDialogHost : public AppHost {
public:
    explicit ScriptedDialogHost(std::optional<std::filesystem::path> answer) : answer_(std::move(answer)) {}

    std::optional<std::filesystem::path> pick_open_file(const std::string&, const FileFilter&) override {
        return answer_;
    }
    std::optional<std::filesystem::path> pick_save_file(const std::string&, const std::string&,
                                                        const FileFilter&) override {
        return answer_;
    }
    std::string restart_as(const std::filesystem::path& executable) override { return restart_in_place(executable); }

private:
    std::optional<std::filesystem::path> answer_;
};

}  // namespace skyvane

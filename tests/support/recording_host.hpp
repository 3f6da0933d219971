#pragma once
// The one application host of the tests: it records every event sent, every dialog asked for
// and every restart asked for, and answers dialogs from its script (a path, or none for a
// dialog closed without a choice). Restarts are refused, after noting what the executable's
// folder held at that moment.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_host.hpp"

namespace skyvane::test {

class RecordingHost final : public AppHost {
public:
    struct Dialog {
        bool save = false;
        std::string title;
        std::string proposed_name;  // save dialogs only
        FileFilter filter;
    };

    RecordingHost() = default;
    // Answers every open and save dialog with `answer`.
    explicit RecordingHost(std::optional<std::filesystem::path> answer) : open_answer(answer), save_answer(answer) {}

    std::optional<std::filesystem::path> open_answer;
    std::optional<std::filesystem::path> save_answer;
    // Runs after each event is recorded, on the thread that sent it (set it before the command).
    std::function<void()> on_event;

    bool emit_event(std::string_view name, std::string payload_json) override {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::string(name) + " " + payload_json);
        }
        if (on_event) on_event();
        return true;
    }
    std::optional<std::filesystem::path> pick_open_file(const std::string& title, const FileFilter& filter) override {
        std::lock_guard lock(mutex_);
        dialogs_.push_back({false, title, {}, filter});
        return open_answer;
    }
    std::optional<std::filesystem::path> pick_save_file(const std::string& title, const std::string& proposed_name,
                                                        const FileFilter& filter) override {
        std::lock_guard lock(mutex_);
        dialogs_.push_back({true, title, proposed_name, filter});
        return save_answer;
    }
    std::string restart_as(const std::filesystem::path& executable) override {
        std::lock_guard lock(mutex_);
        restarts_.push_back(executable);
        folder_at_restart_.clear();
        for (const auto& entry : std::filesystem::directory_iterator(executable.parent_path()))
            folder_at_restart_.push_back(entry.path());
        return "a test host does not restart";
    }

    std::vector<std::string> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<Dialog> dialogs() {
        std::lock_guard lock(mutex_);
        return dialogs_;
    }
    std::vector<std::filesystem::path> restarts() {
        std::lock_guard lock(mutex_);
        return restarts_;
    }
    // What the executable's folder held when the last restart was asked for.
    std::vector<std::filesystem::path> folder_at_restart() {
        std::lock_guard lock(mutex_);
        return folder_at_restart_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<Dialog> dialogs_;
    std::vector<std::filesystem::path> restarts_;
    std::vector<std::filesystem::path> folder_at_restart_;
};

}  // namespace skyvane::test

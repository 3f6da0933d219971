/*
 * Finds the user's documents folder and data folder by the XDG base-folder rules, reading
 * variables through an EnvironmentLookup passed in rather than from the process directly.
 * process_environment is the lookup over the real environment, with HOME falling back to the
 * password database. resolve_documents_dir takes XDG_DOCUMENTS_DIR from user-dirs.dirs in the
 * config folder through user_dirs_value and otherwise uses HOME/Documents. resolve_data_home uses
 * XDG_DATA_HOME or HOME/.local/share, and resolve_app_data_dir adds the identifier to it. Each
 * resolver fails with unknown_path_text when it finds no absolute folder to start from.
 */
#include "platform/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace skyvane {
namespace {

// XDG base folders must be absolute; anything else in the variable is ignored.
std::optional<std::filesystem::path> absolute_variable(const EnvironmentLookup& env, const std::string& name) {
    auto value = env(name);
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    return std::filesystem::path(*value);
}

std::optional<std::string> home_of(const EnvironmentLookup& env) {
    auto home = env("HOME");
    // An empty or relative HOME counts as none, so no result is built relative to the working
    // folder.
    if (!home || home->empty() || (*home)[0] != '/') return std::nullopt;
    return home;
}

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

EnvironmentLookup process_environment() {
    return [](const std::string& name) -> std::optional<std::string> {
        if (const char* value = std::getenv(name.c_str())) return std::string(value);
        if (name == "HOME") {
            // getpwuid_r stores the entry's strings in this buffer; when the call fails or finds
            // no entry, HOME is reported as absent.
            std::vector<char> buffer(16384);
            passwd entry{};
            passwd* found = nullptr;
            if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
                found->pw_dir)
                return std::string(found->pw_dir);
        }
        return std::nullopt;
    };
}

std::optional<std::filesystem::path> user_dirs_value(const std::string& file_text, const std::string& key,
                                                      const std::optional<std::string>& home) {
    std::istringstream lines(file_text);
    std::string line;
    std::optional<std::filesystem::path> found;
    // Every line is read and each valid match overwrites `found`, so the last valid assignment of
    // the key wins.
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos || trim(line.substr(0, eq)) != key) continue;
        const std::string raw = trim(line.substr(eq + 1));
        if (raw.size() < 2 || raw.front() != '"' || raw.back() != '"') continue;
        std::string value;
        for (std::size_t i = 1; i + 1 < raw.size(); ++i) {
            // A backslash is dropped and the next byte kept, except right before the closing
            // quote: "a\b" gives ab.
            if (raw[i] == '\\' && i + 2 < raw.size()) ++i;
            value += raw[i];
        }
        // "$HOME" counts only alone or before '/': with HOME /home/u, "$HOME/Docs" gives
        // /home/u/Docs, while "$HOMEX" is skipped as not absolute.
        if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) {
            // With no HOME the line is skipped and any earlier match is kept.
            if (!home) continue;
            found = std::filesystem::path(*home + value.substr(5));
        } else if (!value.empty() && value[0] == '/') {
            found = std::filesystem::path(value);
        }
    }
    return found;
}

Result<std::filesystem::path> resolve_documents_dir(const EnvironmentLookup& env) {
    const auto home = home_of(env);
    std::optional<std::filesystem::path> config_home = absolute_variable(env, "XDG_CONFIG_HOME");
    if (!config_home && home) config_home = std::filesystem::path(*home) / ".config";
    if (config_home) {
        std::ifstream in(*config_home / "user-dirs.dirs");
        if (in) {
            std::ostringstream text;
            text << in.rdbuf();
            // A file without a usable entry falls through to HOME/Documents.
            if (auto documents = user_dirs_value(text.str(), "XDG_DOCUMENTS_DIR", home)) return *documents;
        }
    }
    if (home) return std::filesystem::path(*home) / "Documents";
    return fail(unknown_path_text);
}

Result<std::filesystem::path> resolve_data_home(const EnvironmentLookup& env) {
    if (auto data_home = absolute_variable(env, "XDG_DATA_HOME")) return *data_home;
    if (const auto home = home_of(env)) return std::filesystem::path(*home) / ".local" / "share";
    return fail(unknown_path_text);
}

Result<std::filesystem::path> resolve_app_data_dir(const EnvironmentLookup& env, const std::string& identifier) {
    auto data_home = resolve_data_home(env);
    if (!data_home) return data_home;
    return *data_home / identifier;
}

}  // namespace skyvane

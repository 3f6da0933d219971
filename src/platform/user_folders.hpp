#pragma once
// Where the user's folders are on Linux: the Documents folder (the XDG user folder, else
// $HOME/Documents) and the application's data folder under the XDG data home.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/result.hpp"

namespace skyvane {

// Reads one variable of the environment the folders are resolved in.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;

// The process's environment; HOME falls back to the account's home folder.
EnvironmentLookup process_environment();

// The path resolver's text when a folder cannot be resolved.
inline constexpr const char* unknown_path_text = "unknown path";

// XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (default ~/.config/user-dirs.dirs);
// $HOME/Documents when none is configured; "unknown path" when neither can be resolved.
Result<std::filesystem::path> resolve_documents_dir(const EnvironmentLookup& env);

// $XDG_DATA_HOME, or $HOME/.local/share.
Result<std::filesystem::path> resolve_data_home(const EnvironmentLookup& env);

// The data home joined with the application identifier.
Result<std::filesystem::path> resolve_app_data_dir(const EnvironmentLookup& env, const std::string& identifier);

// The value of `key` in the text of a user-dirs.dirs file with "$HOME" expanded to `home`;
// nullopt when the key is absent or its value is not of the forms "$HOME/..." or "/...".
std::optional<std::filesystem::path> user_dirs_value(const std::string& file_text, const std::string& key,
                                                      const std::optional<std::string>& home);

}  // namespace skyvane

#pragma once
// Showing a folder in the desktop's file manager.
#include <filesystem>

#include "core/result.hpp"

namespace skyvane {

// Starts "xdg-open" (looked up on the search path) with the folder's absolute path as its one
// argument: no shell, no descriptor of ours beyond the standard three, our environment and
// working folder. Does not wait for it; a reaper thread collects its exit status later.
// Error: "Could not open it: {}" with the system error text when it cannot be started.
Outcome show_in_file_manager(const std::filesystem::path& folder);

}  // namespace skyvane

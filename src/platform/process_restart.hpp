#pragma once
// Starting another executable in place of this process, as after an update of the application.
#include <filesystem>
#include <string>
#include <vector>

namespace skyvane {

// The arguments this process was started with (argv[1] onwards), read from /proc/self/cmdline.
std::vector<std::string> own_arguments();

// Replaces this process with `executable`, given `arguments` after its own path as argv[0] and
// this process's environment. Output still buffered is flushed and no descriptor beyond the
// standard three is handed on. Returns only when the exec failed, with the system's reason.
std::string exec_in_place(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// exec_in_place with the arguments this process was given: how every host restarts.
std::string restart_in_place(const std::filesystem::path& executable);

}  // namespace skyvane

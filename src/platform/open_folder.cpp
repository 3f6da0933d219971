#include "platform/open_folder.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "core/files.hpp"

extern char** environ;

namespace skyvane {

Outcome show_in_file_manager(const std::filesystem::path& folder) {
    std::string program = "xdg-open";
    // The path's own bytes, made absolute so it can never read as an option.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(folder, ec);
    std::string argument = (ec ? folder : absolute).native();
    std::vector<char*> argv{program.data(), argument.data(), nullptr};

    posix_spawn_file_actions_t actions;
    if (const int err = ::posix_spawn_file_actions_init(&actions); err != 0)
        return fail("Could not open it: " + os_error_text(err));
    // Whatever a library may have left open without close-on-exec stays with us.
    int err = ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t child = 0;
    if (err == 0) err = ::posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (err != 0) return fail("Could not open it: " + os_error_text(err));

    // The child runs on its own; only its exit status is collected so it leaves no zombie.
    std::thread([child] {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace skyvane

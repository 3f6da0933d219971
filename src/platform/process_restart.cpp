#include "platform/process_restart.hpp"

#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/files.hpp"

extern char** environ;

namespace skyvane {

std::vector<std::string> own_arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < raw.size()) {
        std::size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        arguments.emplace_back(raw.substr(start, end - start));
        start = end + 1;
    }
    if (!arguments.empty()) arguments.erase(arguments.begin());  // our own argv[0]
    return arguments;
}

std::string exec_in_place(const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    std::string program = executable.native();
    std::vector<std::string> owned(arguments);
    std::vector<char*> argv{program.data()};
    for (auto& argument : owned) argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::fflush(nullptr);
    // Close-on-exec for everything a library may have left open (a serial port among them), so
    // the new copy starts clean; should the exec fail, this process keeps all of them.
    ::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC);
    ::execve(program.c_str(), argv.data(), environ);
    return os_error_text(errno);
}

std::string restart_in_place(const std::filesystem::path& executable) {
    return exec_in_place(executable, own_arguments());
}

}  // namespace skyvane

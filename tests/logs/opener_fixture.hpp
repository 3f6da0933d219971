#pragma once
// A stand-in for the desktop's "xdg-open" on PATH that records how it was started.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/test_support.hpp"

namespace skyvane::test {

class RecordingOpener {
public:
    // Installs the stand-in in `bin` and puts that folder first on PATH until destroyed.
    explicit RecordingOpener(const std::filesystem::path& folder) : bin_(folder / "bin"), record_(folder / "opened") {
        write_file(bin_ / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + record_.string() + ".part'\nmv '" +
                                          record_.string() + ".part' '" + record_.string() + "'\n");
        std::filesystem::permissions(bin_ / "xdg-open", std::filesystem::perms::owner_all);
        if (const char* old = std::getenv("PATH")) saved_ = old;
        ::setenv("PATH", (bin_.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    ~RecordingOpener() { ::setenv("PATH", saved_.c_str(), 1); }
    RecordingOpener(const RecordingOpener&) = delete;
    RecordingOpener& operator=(const RecordingOpener&) = delete;

    // The arguments it was started with, one a line; empty when it did not start within
    // `patience` (a minute: a shell started on a busy machine may take seconds).
    std::string arguments(std::chrono::milliseconds patience = std::chrono::minutes(1)) const {
        const auto until = std::chrono::steady_clock::now() + patience;
        while (!std::filesystem::exists(record_) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return std::filesystem::exists(record_) ? read_file(record_) : std::string();
    }
    const std::filesystem::path& bin() const { return bin_; }

private:
    std::filesystem::path bin_;
    std::filesystem::path record_;
    std::string saved_;
};

}  // namespace skyvane::test

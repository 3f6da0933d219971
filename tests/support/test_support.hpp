#pragma once
// Helpers shared by the tests: temporary folders and running the probe.
#include <filesystem>
#include <string>

namespace skyvane::test {

// A fresh folder under the system's temporary folder, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// The id of a process that has ended (a child started and waited for).
long ended_process_id();

// Runs skyvane-probe with `options` (e.g. "--manual-clock") and the script on its input;
// returns its standard output. The Documents folder is `documents`.
std::string run_probe(const std::filesystem::path& documents, const std::string& script,
                      const std::string& options = "");

}  // namespace skyvane::test

/*
 * Gives each test a private temporary folder that is deleted with its contents, whole-file reads
 * and writes, the id of a process that has already ended, and a way to run the probe executable on
 * a script. run_probe writes the script into the Documents folder with write_file, feeds it to the
 * probe through the shell with popen, collects all of its standard output, and then deletes the
 * script file. A TempDir owns its folder for as long as the object lives, so paths taken from it
 * must not be used after it is destroyed.
 */
#include "support/test_support.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace skyvane::test {

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern has to end with those six
    // characters and sit in a writable buffer, which data() of a non-const string provides.
    std::string pattern = (std::filesystem::temp_directory_path() / "skyvane-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Gives the owner full rights on the top folder again, in case a test took them away, so
    // remove_all can still delete it; errors go into ec so the destructor never throws.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    // Makes any missing parent folders so a file can be written deep inside a fresh TempDir.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

long ended_process_id() {
    pid_t pid = 0;
    char name[] = "true";
    char* argv[] = {name, nullptr};
    char* envp[] = {nullptr};
    // The child gets an empty environment; posix_spawnp still looks up "true" on this process's
    // PATH.
    if (::posix_spawnp(&pid, "true", nullptr, nullptr, argv, envp) != 0) throw std::runtime_error("spawn failed");
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child has been reaped by waitpid, so this id belongs to no running process, although the
    // system may hand it out again later.
    return static_cast<long>(pid);
}

std::string run_probe(const std::filesystem::path& documents, const std::string& script,
                      const std::string& options) {
    // The script is kept inside the Documents folder under a dot name and deleted again after the
    // probe exits.
    const auto script_file = documents / ".probe-input";
    write_file(script_file, script);
    // Each path is wrapped in single quotes for the shell, while options is inserted bare so it
    // can carry several words.
    const std::string command = std::string("'") + SKYVANE_PROBE + "' --documents '" + documents.string() + "' " +
                                options + " < '" + script_file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed");
    std::string output;
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) output.append(buf.data(), n);
    ::pclose(pipe);
    std::filesystem::remove(script_file);
    return output;
}

}  // namespace skyvane::test

// The headless host's input: lines it cannot read, a last line without a line end, help, and
// the Documents folder it finds by itself.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/commands.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;

// status stays -1 when the shell did not exit normally, as set in run_shell.
struct ProbeRun {
    std::string output;
    int status = -1;
};

// Runs `prefix skyvane-probe options < input` through the shell.
ProbeRun run_shell(const std::string& prefix, const std::string& options, const fs::path& input) {
    // Standard error is discarded, so only standard output is collected.
    const std::string command =
        prefix + " '" + SKYVANE_PROBE + "' " + options + " < '" + input.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed");
    ProbeRun run;
    std::array<char, 4096> buf;
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), pipe)) run.output.append(buf.data(), n);
    const int status = ::pclose(pipe);
    // Reports the exit code only for a normal exit; a process ended by a signal gives -1.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// One script of 14 lines, where each line is answered under its own line number, shows that no bad
// line stops the probe from reading the lines after it.
TEST(ProbeInput, NoLineEndsTheProbe) {
    test::TempDir docs;
    // 9007199254740991 is 2^53 − 1, the largest value accepted; one more than that, a sign, a
    // fraction or trailing letters are all refused.
    const std::string sleep_error =
        "\"probe: sleep takes a whole number of milliseconds from 0 to 9007199254740991.\"";
    struct Case {
        const char* line;
        std::string answer;  // the whole output line for it, or empty for none
    };
    const Case cases[] = {
        {"sleep abc", "err 1 " + sleep_error},
        {"sleep 123456789012345678901234", "err 2 " + sleep_error},
        {"sleep 18446744073709551616", "err 3 " + sleep_error},
        {"sleep 9007199254740992", "err 4 " + sleep_error},
        {"sleep -5", "err 5 " + sleep_error},
        {"sleep +5", "err 6 " + sleep_error},
        {"sleep 12abc", "err 7 " + sleep_error},
        {"sleep 1.5", "err 8 " + sleep_error},
        {"sleep", "err 9 " + sleep_error},
        {"sleep 9007199254740991", ""},
        {"sleep   0  ", ""},
        {"connect {\"port\":", "err 12 \"probe: the arguments are not JSON: "},  // then the parser's words
        {"&", "err 13 \"Command  not found\""},
        {"app_version", "ok 14 \"0.3.0\""},
    };
    std::string script;
    for (const auto& c : cases) script += std::string(c.line) + "\n";
    // The script starts with a sleep, so the probe is run with the manual clock.
    const std::string out = test::run_probe(docs.path(), script, "--manual-clock");

    std::vector<std::string> lines;
    // Keeps only text that ends in a line end; a final piece without one is dropped.
    for (std::size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(out.substr(at, end - at));
    std::vector<std::string> expected;
    for (const auto& c : cases)
        if (!c.answer.empty()) expected.push_back(c.answer);
    // An equal count shows that the silent sleep lines produced no output at all.
    ASSERT_EQ(lines.size(), expected.size()) << out;
    // A line must equal its answer, except that an answer ending in ": " only has to be the start
    // of the line, because the JSON parser's own message follows it.
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].starts_with(expected[i]) && (lines[i] == expected[i] || expected[i].ends_with(": ")))
            << lines[i];
}

// The unterminated connect line still gets a number and an error, but it is not run.
TEST(ProbeInput, ALastLineWithoutLineEndIsNotRun) {
    test::TempDir docs;
    EXPECT_EQ(test::run_probe(docs.path(), "app_version\nconnect {\"port\":\"sim\"}"),
              "ok 1 \"0.3.0\"\nerr 2 \"probe: the last line has no line end, so it was not run.\"\n");
    // Nothing was connected: the half-typed line never reached the board.
    EXPECT_EQ(test::run_probe(docs.path(), "app_version\n# note"), "ok 1 \"0.3.0\"\n");
    // A trailing comment line or a line of only spaces without a line end produces no error.
    EXPECT_EQ(test::run_probe(docs.path(), "app_version\n   "), "ok 1 \"0.3.0\"\n");
}

// The 20 commands of the page: help names each of them, as the dispatch knows them.
constexpr std::array<const char*, 20> page_commands = {
    "connect",  "disconnect", "live",   "calibrate_start", "calibrate_save",   "calibrate_cancel", "ports",
    "download", "erase",      "logs",   "flight",          "export_csv",       "open_folder",      "pick_firmware",
    "install_firmware",       "published", "install_published", "check_update", "install_update",  "app_version"};

// app_version is counted even when find_command does not return it, so the set always includes
// that name.
std::set<std::string> dispatched_page_commands() {
    std::set<std::string> known;
    for (const char* name : page_commands)
        if (find_command(name) || std::string(name) == "app_version") known.insert(name);
    return known;
}

TEST(ProbeInput, HelpLineNamesTheFormsAndEveryCommand) {
    test::TempDir docs;
    // The comment line takes number 1 but gets no reply, so help is answered as 2 and app_version
    // as 3.
    const std::string out = test::run_probe(docs.path(), "# first\nhelp\napp_version\n");
    ASSERT_TRUE(out.starts_with("ok 2 {")) << out;
    const auto second = out.find('\n');
    EXPECT_EQ(out.substr(second + 1), "ok 3 \"0.3.0\"\n");
    // The offset 5 skips "ok 2 " and leaves only the JSON reply to help.
    const auto reply = nlohmann::json::parse(out.substr(5, second - 5));
    EXPECT_EQ(reply["input"], "NAME {JSON} | &NAME {JSON} | wait | sleep MS | help");
    EXPECT_EQ(reply["output"], "ok N REPLY | err N TEXT | event NAME PAYLOAD");
    std::set<std::string> listed;
    for (const auto& name : reply["commands"]) listed.insert(name.get<std::string>());
    // Equal sizes mean that help lists no name twice.
    EXPECT_EQ(listed.size(), reply["commands"].size());
    EXPECT_EQ(listed, dispatched_page_commands());
    // Together with the check above, this means help lists all 20 page commands and each of them
    // is dispatched.
    EXPECT_EQ(listed.size(), page_commands.size());
}

TEST(ProbeInput, HelpOptionPrintsTheFormsAndCommands) {
    test::TempDir docs;
    // An empty input file keeps --help from waiting on the terminal.
    test::write_file(docs.path() / "empty", "");
    const ProbeRun run = run_shell("", "--help", docs.path() / "empty");
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.output.starts_with("usage: skyvane-probe [--documents DIR]")) << run.output;
    for (const char* form : {"NAME {JSON}", "&NAME {JSON}", "wait", "sleep MS", "ok N REPLY", "err N TEXT",
                             "event NAME PAYLOAD", "connect {\"port\":\"sim\"}"})
        EXPECT_NE(run.output.find(form), std::string::npos) << form;
    // The commands line has to match command_names() in the same order and end with a line end.
    std::string commands = "Commands:";
    for (const auto name : command_names()) commands += " " + std::string(name);
    EXPECT_NE(run.output.find(commands + "\n"), std::string::npos) << run.output;
}

// Without --documents the probe finds the Documents folder as the window does: the XDG user
// folder, else $HOME/Documents. open_folder makes the Logs folder there and opens it.
TEST(ProbeInput, FindsTheDocumentsFolderAsTheWindowDoes) {
    test::TempDir dir;
    const fs::path home = dir.path() / "home";
    const fs::path bin = dir.path() / "bin";
    const fs::path opened = dir.path() / "opened";
    // A fake xdg-open writes its arguments to the file opened, and it comes first on PATH.
    test::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + opened.string() + "'\n");
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    test::write_file(dir.path() / "input", "open_folder\n");
    fs::create_directories(home);
    // XDG_CONFIG_HOME points into the temporary folder so the real user's user-dirs file is never
    // read.
    const std::string env = "env HOME='" + home.string() + "' PATH='" + bin.string() +
                            ":/usr/bin:/bin' XDG_CONFIG_HOME='" + (dir.path() / "config").string() + "'";

    // No user-dirs file: $HOME/Documents (not $HOME, which xdg-user-dir gives).
    ProbeRun run = run_shell(env, "", dir.path() / "input");
    EXPECT_TRUE(run.output.starts_with("ok 1 ")) << run.output;
    EXPECT_TRUE(fs::is_directory(home / "Documents" / "Tarnwick" / "ZEP" / "Logs")) << run.output;
    // The Logs folder must not be made directly under HOME.
    EXPECT_FALSE(fs::exists(home / "Tarnwick"));

    // A user-dirs file names another folder.
    fs::remove_all(home / "Documents");
    // The $HOME inside the value is expected to resolve to the test's home folder.
    test::write_file(dir.path() / "config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/My papers\"\n");
    run = run_shell(env, "", dir.path() / "input");
    EXPECT_TRUE(run.output.starts_with("ok 1 ")) << run.output;
    EXPECT_TRUE(fs::is_directory(home / "My papers" / "Tarnwick" / "ZEP" / "Logs")) << run.output;
    EXPECT_FALSE(fs::exists(home / "Documents"));

    // --documents still wins, for tests.
    const fs::path chosen = dir.path() / "chosen";
    run = run_shell(env, "--documents '" + chosen.string() + "'", dir.path() / "input");
    EXPECT_TRUE(fs::is_directory(chosen / "Tarnwick" / "ZEP" / "Logs")) << run.output;

    // No home at all: the window's "unknown path", and the probe stops.
    run = run_shell("env -u HOME -u XDG_CONFIG_HOME HOME=relative", "", dir.path() / "input");
    // A relative HOME with no config folder makes the probe exit with status 101 before it writes
    // any output.
    EXPECT_EQ(run.status, 101);
    EXPECT_EQ(run.output, "");
}

}  // namespace
}  // namespace skyvane

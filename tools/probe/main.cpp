// skyvane-probe: the back end on standard input and output, for tests, benchmarks and scripts.
//
//   skyvane-probe [--documents DIR] [--dialog PATH] [--manual-clock] [--boot-drives DIR]
//                 [--firmware-site URL] [--ca-file FILE] [--public-key TEXT]
//                 [--update-feed URL] [--install-dir DIR] [--update-time-limit MS]  (common/test_site_options.hpp)
//
// Input lines: `NAME JSON` runs a command and waits for its answer; `&NAME JSON` starts it and
// goes on; `wait` waits for every started command; `sleep MS` pauses (with --manual-clock it
// moves the simulated board's clock instead and returns at once; so do the firmware installer's
// waits); `help` answers with the input
// forms and the command names. Blank lines and lines starting with # are skipped. No line ends
// the probe: one it cannot read gets an `err` line; a last line without a line end is not run.
// Output, one line each, in delivery order:
//   event NAME PAYLOAD | ok N REPLY | err N REJECTION
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "common/scripted_dialogs.hpp"
#include "common/test_site_options.hpp"
#include "firmware/installer.hpp"
#include "platform/user_folders.hpp"
#include "core/app_config.hpp"
#include "platform/memory.hpp"
#include "app/commands.hpp"
#include "core/json_writer.hpp"

namespace {

using namespace skyvane;

class OutputChannel {
public:
    // One line: `head` then `body` (a reply can be tens of megabytes: it is written as it
    // stands, not copied into a line first).
    void line(std::string_view head, std::string_view body = {}) {
        std::lock_guard lock(mutex_);
        std::fwrite(head.data(), 1, head.size(), stdout);
        if (!body.empty()) std::fwrite(body.data(), 1, body.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    std::mutex mutex_;
};

class ProbeHost final : public ScriptedDialogHost {
public:
    ProbeHost(OutputChannel& out, std::optional<std::filesystem::path> dialog_answer)
        : ScriptedDialogHost(std::move(dialog_answer)), out_(out) {}

    bool emit_event(std::string_view name, std::string payload_json) override {
        out_.line("event " + std::string(name) + " ", payload_json);
        return true;
    }

private:
    OutputChannel& out_;
};

class Outstanding {
public:
    void add() {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    void done() {
        std::lock_guard lock(mutex_);
        --count_;
        cv_.notify_all();
    }
    void wait_all() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return count_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

constexpr const char* usage_line =
    "usage: skyvane-probe [--documents DIR] [--dialog PATH] [--manual-clock] [--boot-drives DIR]"
    " [--firmware-site URL] [--ca-file FILE] [--public-key TEXT] [--update-feed URL] [--install-dir DIR]"
    " [--update-time-limit MS]\n";

// The longest pause `sleep` takes: the largest whole number a JSON number holds exactly.
constexpr std::uint64_t longest_sleep_ms = (std::uint64_t{1} << 53) - 1;

std::string command_list() {
    std::string list;
    for (const auto name : command_names()) {
        if (!list.empty()) list += ' ';
        list += name;
    }
    return list;
}

int usage() {
    std::fputs(usage_line, stderr);
    return 2;
}

int print_help() {
    std::string text = usage_line;
    text +=
        "\n"
        "The back end without a window: one command per line on standard input, one answer per line on\n"
        "standard output.\n"
        "\n"
        "Input lines:\n"
        "  NAME {JSON}    run the command NAME with its arguments (a JSON object; may be left out) and wait\n"
        "  &NAME {JSON}   start the command and go on with the next line\n"
        "  wait           wait until every started command has answered\n"
        "  sleep MS       pause for MS milliseconds (with --manual-clock: move the simulated board's clock)\n"
        "  help           answer with the input forms and the command names\n"
        "  Blank lines and lines starting with # are skipped.\n"
        "Output lines (N is the number of the input line):\n"
        "  ok N REPLY            the command's reply, JSON\n"
        "  err N TEXT            the command's error text, a JSON string\n"
        "  event NAME PAYLOAD    an event, such as progress, with its JSON payload\n"
        "Options:\n"
        "  --documents DIR   the Documents folder (default: the user's, found as the window finds it)\n"
        "  --dialog PATH     the answer of every file dialog (default: every dialog is cancelled)\n"
        "  --manual-clock    the simulated board's clock moves only with sleep and the installer's waits\n"
        "  --boot-drives DIR the firmware installer finds boot drives through DIR/mountinfo and\n"
        "                    DIR/sys/dev/block (a fixture machine) instead of this machine's\n"
        "  --firmware-site URL, --ca-file FILE, --public-key TEXT\n"
        "                    tests only: the published firmware list's address, a certificate to trust\n"
        "                    as well, the key text in place of the built-in one\n"
        "  --update-feed URL, --install-dir DIR, --update-time-limit MS\n"
        "                    tests only: the update feed's address, the folder an update is installed\n"
        "                    into (in place of this program's own) and each update request's time limit\n"
        "\n"
        "Commands: " +
        command_list() +
        "\n"
        "Example:\n"
        "  connect {\"port\":\"sim\"}\n"
        "  ok 1 {\"port\":\"sim\",\"ident\":{...},...}\n";
    std::fputs(text.c_str(), stdout);
    return 0;
}

// The answer to a `help` line: the input and output forms and the command names.
std::string help_reply() {
    std::string out = "{\"input\":";
    append_json_string(out, "NAME {JSON} | &NAME {JSON} | wait | sleep MS | help");
    out += ",\"output\":";
    append_json_string(out, "ok N REPLY | err N TEXT | event NAME PAYLOAD");
    out += ",\"commands\":[";
    bool first = true;
    for (const auto name : command_names()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, name);
    }
    out += "]}";
    return out;
}

// The milliseconds of a `sleep` line: digits only, up to longest_sleep_ms.
std::optional<std::uint64_t> read_sleep_ms(const std::string& text) {
    std::uint64_t ms = 0;
    const char* end = text.data() + text.size();
    const auto [next, ec] = std::from_chars(text.data(), end, ms);
    if (text.empty() || ec != std::errc() || next != end || ms > longest_sleep_ms) return std::nullopt;
    return ms;
}

}  // namespace

int main(int argc, char** argv) {
    return_large_blocks_to_the_system();
    std::optional<std::filesystem::path> documents, dialog, boot_drives;
    bool manual_clock = false;
    TestSiteOptions site;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (site.take(argc, argv, i))
            continue;
        else if (arg == "--documents" && i + 1 < argc)
            documents = argv[++i];
        else if (arg == "--dialog" && i + 1 < argc)
            dialog = argv[++i];
        else if (arg == "--boot-drives" && i + 1 < argc)
            boot_drives = argv[++i];
        else if (arg == "--manual-clock")
            manual_clock = true;
        else if (arg == "--help" || arg == "-h")
            return print_help();
        else
            return usage();
    }
    if (!documents) {
        // The same Documents folder as the window's, so logs from either land in one place.
        auto found = resolve_documents_dir(process_environment());
        if (!found) {
            std::fprintf(stderr, "skyvane-probe: the Documents folder cannot be found: %s\n", found.error().c_str());
            return 101;
        }
        documents = *found;
    }

    OutputChannel out;
    std::shared_ptr<ManualClock> manual;
    std::shared_ptr<Clock> clock = make_steady_clock();
    if (manual_clock) {
        manual = std::make_shared<ManualClock>();
        clock = manual;
    }
    auto runtime = std::make_unique<TaskRuntime>();
    std::shared_ptr<Service> svc = make_service(*documents, updater_pubkey(built_in_config()), clock);
    if (boot_drives)
        svc->installer_seams = std::make_shared<const InstallerSeams>(real_installer_seams(
            clock, BootDriveSources{*boot_drives / "mountinfo", *boot_drives / "sys" / "dev" / "block"}));
    Backend backend{svc, std::make_shared<ProbeHost>(out, dialog), runtime.get()};
    site.apply(*backend.svc);
    Outstanding outstanding;

    std::string raw;
    for (int line_number = 1; std::getline(std::cin, raw); ++line_number) {
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        auto reject = [&out, line_number](const std::string& text) {
            out.line("err " + std::to_string(line_number) + " " + serialize_error_text(text));
        };
        if (std::cin.eof()) {
            // The input ended in the middle of this line: it may be half typed, so it is not run.
            reject("probe: the last line has no line end, so it was not run.");
            break;
        }
        if (line == "wait") {
            outstanding.wait_all();
            continue;
        }
        if (line == "help") {
            out.line("ok " + std::to_string(line_number) + " " + help_reply());
            continue;
        }
        if (line == "sleep" || line.rfind("sleep ", 0) == 0) {
            const std::string value = line.size() > 6 ? trim(line.substr(6)) : std::string();
            const auto ms = read_sleep_ms(value);
            if (!ms) {
                reject("probe: sleep takes a whole number of milliseconds from 0 to " +
                       std::to_string(longest_sleep_ms) + ".");
                continue;
            }
            if (manual)
                manual->advance_ms(*ms);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
            continue;
        }
        const bool background = line[0] == '&';
        if (background) line = trim(line.substr(1));
        const auto space = line.find(' ');
        CommandCall call;
        call.name = line.substr(0, space);
        const std::string args_text = space == std::string::npos ? std::string() : trim(line.substr(space + 1));
        try {
            call.args = args_text.empty() ? nlohmann::json::object() : nlohmann::json::parse(args_text);
        } catch (const std::exception& e) {
            reject(std::string("probe: the arguments are not JSON: ") + e.what());
            continue;
        }
        auto finished = std::make_shared<std::promise<void>>();
        auto finished_future = finished->get_future();
        outstanding.add();
        call.answer = [&out, &outstanding, line_number, finished](bool resolved, std::string json) {
            out.line((resolved ? "ok " : "err ") + std::to_string(line_number) + " ", json);
            finished->set_value();
            outstanding.done();
        };
        dispatch_or_reject(backend, std::move(call));
        if (!background) finished_future.wait();
    }
    outstanding.wait_all();
    std::fflush(stdout);
    // Bodies have all answered; end without waiting for idle pool threads to time out.
    std::_Exit(0);
}

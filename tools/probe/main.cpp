// skyvane-probe: the back end on standard input and output, for tests, benchmarks and scripts.
//
//   skyvane-probe --documents DIR [--dialog PATH] [--manual-clock]
//                 [--firmware-site URL] [--ca-file FILE] [--public-key TEXT]  (common/test_site_options.hpp)
//
// Input lines: `NAME JSON` runs a command and waits for its answer; `&NAME JSON` starts it and
// goes on; `wait` waits for every started command; `sleep MS` pauses (with --manual-clock it
// moves the simulated board's clock instead and returns at once). Blank lines and lines
// starting with # are skipped. Output, one line each, in delivery order:
//   event NAME PAYLOAD | ok N REPLY | err N REJECTION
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
#include "shell/app_config.hpp"
#include "shell/commands.hpp"

namespace {

using namespace skyvane;

class OutputChannel {
public:
    void line(const std::string& text) {
        std::lock_guard lock(mutex_);
        std::fwrite(text.data(), 1, text.size(), stdout);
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
        out_.line("event " + std::string(name) + " " + payload_json);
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

int usage() {
    std::fprintf(stderr, "usage: skyvane-probe --documents DIR [--dialog PATH] [--manual-clock] %s\n",
                 TestSiteOptions::usage);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::filesystem::path> documents, dialog;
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
        else if (arg == "--manual-clock")
            manual_clock = true;
        else
            return usage();
    }
    if (!documents) return usage();

    OutputChannel out;
    std::shared_ptr<ManualClock> manual;
    std::shared_ptr<Clock> clock = make_steady_clock();
    if (manual_clock) {
        manual = std::make_shared<ManualClock>();
        clock = manual;
    }
    auto runtime = std::make_unique<TaskRuntime>();
    Backend backend{make_service(*documents, updater_pubkey(built_in_config()), clock),
                    std::make_shared<ProbeHost>(out, dialog), runtime.get()};
    site.apply(*backend.svc);
    Outstanding outstanding;

    std::string raw;
    for (int line_number = 1; std::getline(std::cin, raw); ++line_number) {
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#') continue;
        if (line == "wait") {
            outstanding.wait_all();
            continue;
        }
        if (line.rfind("sleep ", 0) == 0) {
            const auto ms = std::stoull(line.substr(6));
            if (manual)
                manual->advance_ms(ms);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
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
            out.line("err " + std::to_string(line_number) + " " +
                     serialize_error_text(std::string("probe: the arguments are not JSON: ") + e.what()));
            continue;
        }
        auto finished = std::make_shared<std::promise<void>>();
        auto finished_future = finished->get_future();
        outstanding.add();
        call.answer = [&out, &outstanding, line_number, finished](bool resolved, std::string json) {
            out.line((resolved ? "ok " : "err ") + std::to_string(line_number) + " " + json);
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

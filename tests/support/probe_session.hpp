#pragma once
// skyvane-probe as a child process driven line by line: each command is written to its input
// and the output is read up to that command's answer.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace skyvane::test {

class ProbeSession {
public:
    ProbeSession(const std::filesystem::path& documents, const std::vector<std::string>& options) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> args{SKYVANE_PROBE, "--documents", documents.string()};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int err = ::posix_spawn(&pid_, SKYVANE_PROBE, &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = out[0];
        if (err != 0) throw std::runtime_error("could not start the probe");
    }
    ~ProbeSession() {
        if (input_ >= 0) ::close(input_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        ::close(output_);
    }
    ProbeSession(const ProbeSession&) = delete;
    ProbeSession& operator=(const ProbeSession&) = delete;

    // Writes text to the probe's input as it stands (several lines at once are fine).
    void write(const std::string& text) {
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(input_, text.data() + done, text.size() - done);
            if (n <= 0) throw std::runtime_error("the probe stopped reading");
            done += static_cast<std::size_t>(n);
        }
    }

    // Writes a `sleep MS` line (it has no answer but takes a line number).
    void sleep(unsigned long ms) {
        write("sleep " + std::to_string(ms) + "\n");
        ++lines_sent_;
    }

    // Runs one command line and returns the output lines up to and including its answer.
    std::vector<std::string> call(const std::string& line) {
        write(line + "\n");
        const std::string number = std::to_string(++lines_sent_);
        std::vector<std::string> out;
        for (;;) {
            std::string next = read_line();
            out.push_back(next);
            if (next.rfind("ok " + number + " ", 0) == 0 || next.rfind("err " + number + " ", 0) == 0) return out;
        }
    }

    // The next output line; throws after 60 s of silence or at the end of the output.
    std::string read_line() {
        for (;;) {
            const auto end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            pollfd p{output_, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0) throw std::runtime_error("the probe went silent");
            char buf[65536];
            const ssize_t n = ::read(output_, buf, sizeof buf);
            if (n <= 0) throw std::runtime_error("the probe ended");
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Closes the input and waits for the probe to end; its exit status.
    int finish() {
        ::close(input_);
        input_ = -1;
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }
    void kill_now() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    int lines_sent_ = 0;
    std::string buffer_;
};

}  // namespace skyvane::test

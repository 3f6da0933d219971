// The download against a board on a pseudo-terminal that sends its answers line by line, as a
// real board at 115200 baud does: a failed try leaves the board still sending.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "board/serial_link.hpp"
#include "logs/download.hpp"
#include "logs/log_fixtures.hpp"
#include "support/scripted_link.hpp"

namespace skyvane {
namespace {

using namespace std::chrono_literals;

// The board's end of a pseudo-terminal: answers STATUS and DUMP one command at a time, each
// answer line by line with a short pause after each line. Record 100 of the first DUMP
// answer arrives damaged.
//
// The line is read through `link()`, where the board, not the clock, says when it is quiet: a
// read that may wait ends without a line only once the board has answered every command sent
// and each line it wrote has been read. A real board sends an answer without a pause; here a
// busy machine may hold the board's thread for longer than any time-out, which must not read
// as the end of an answer.
class PacedBoard {
public:
    explicit PacedBoard(std::vector<RawRecord> records) : records_(std::move(records)) {
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        port_ = name;
        termios raw{};
        ::tcgetattr(master_, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(master_, TCSANOW, &raw);
        thread_ = std::thread([this] { serve(); });
    }
    ~PacedBoard() {
        stop_ = true;
        thread_.join();
        ::close(master_);
        ::close(slave_);
    }
    int dumps() const { return dumps_; }

    // The serial link on the board's port, quiet when the board is.
    Result<std::unique_ptr<LineLink>> link() {
        auto port = open_board_port(port_);
        if (!port) return fail(std::move(port).take_error());
        return std::unique_ptr<LineLink>(std::make_unique<QuietWhenTheBoardIs>(*this, std::move(port).value()));
    }

private:
    class QuietWhenTheBoardIs final : public LineLink {
    public:
        QuietWhenTheBoardIs(PacedBoard& board, std::unique_ptr<LineLink> port)
            : board_(board), port_(std::move(port)) {}
        Outcome send_line(std::string_view text) override {
            ++board_.commands_sent_;
            return port_->send_line(text);
        }
        LineRead read_line(std::chrono::milliseconds timeout) override {
            if (timeout == 0ms) return counted(port_->read_line(0ms));
            // However busy the machine, a board that stays silent this long has stopped.
            const auto give_up = std::chrono::steady_clock::now() + 60s;
            for (;;) {
                LineRead read = port_->read_line(20ms);
                if (!read || read->has_value()) return counted(std::move(read));
                if (board_.quiet(lines_read_) || std::chrono::steady_clock::now() > give_up) return read;
            }
        }

    private:
        LineRead counted(LineRead read) {
            if (read && read->has_value()) ++lines_read_;
            return read;
        }
        PacedBoard& board_;
        std::unique_ptr<LineLink> port_;
        std::uint64_t lines_read_ = 0;
    };

    // Every command sent has been answered whole, and `lines_read` of the lines written have
    // been read: nothing more is on its way.
    bool quiet(std::uint64_t lines_read) const {
        return commands_answered_ == commands_sent_ && lines_written_ == lines_read;
    }
    void send(const std::string& line) {
        const std::string bytes = line + "\r\n";
        std::size_t done = 0;
        while (done < bytes.size() && !stop_) {
            const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
            if (n > 0) done += static_cast<std::size_t>(n);
            else std::this_thread::sleep_for(1ms);
        }
        ++lines_written_;
        std::this_thread::sleep_for(100us);
    }
    void answer(const std::string& command) {
        if (command == "STATUS") {
            send("state=0 bat=7900 cap=0 cont=0 arm=0 mx=1 my=2 mz=3 mag=1 fault=0 t=5000 log=" +
                 std::to_string(records_.size()) + "/262144 logok=1 cal=1");
            return;
        }
        std::size_t first = 0, count = 0;
        if (!test::read_dump_request(command, first, count)) return send("ERR unknown");
        const bool damage = ++dumps_ == 1;
        auto lines = test::dump_answer(records_, first, std::min(count, records_.size() - first));
        if (damage) lines[1 + 100][7] = 'x';
        for (const auto& line : lines) send(line);
    }
    void serve() {
        std::string pending;
        while (!stop_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buffer[256];
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) continue;
            pending.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                answer(line);
                ++commands_answered_;
            }
        }
    }

    std::vector<RawRecord> records_;
    int master_ = -1, slave_ = -1;
    std::string port_;
    std::atomic<bool> stop_{false};
    std::atomic<int> dumps_{0};
    std::atomic<std::uint64_t> commands_sent_{0}, commands_answered_{0}, lines_written_{0};
    std::thread thread_;
};

TEST(DownloadOverASerialLine, ARetryWaitsOutTheRestOfTheFailedTry) {
    const auto records = test::records_of_flights(3000);
    PacedBoard board(records);
    auto link = board.link();
    ASSERT_TRUE(link.ok()) << link.error();
    auto received = receive_log(**link, ProgressSink(nullptr));
    ASSERT_TRUE(received.ok()) << received.error();
    EXPECT_EQ(*received, records);
    EXPECT_EQ(board.dumps(), 3);  // the first chunk twice, then the second
}

}  // namespace
}  // namespace skyvane

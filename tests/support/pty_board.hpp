#pragma once
// A pseudo-terminal whose far end plays the board, for the serial link and everything above it.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace skyvane::test {

// A pseudo-terminal pair: the link under test opens `port()`; the test plays the board on
// the other end. The far end answers each line it receives with what `answer` returns.
class PtyBoard {
public:
    using Answer = std::function<std::string(const std::string& line)>;

    PtyBoard();
    ~PtyBoard();
    PtyBoard(const PtyBoard&) = delete;
    PtyBoard& operator=(const PtyBoard&) = delete;

    const std::string& port() const { return port_; }

    // Starts answering received lines (on a thread of its own).
    void answer_with(Answer answer);
    // Writes raw bytes towards the link.
    void write(const std::string& bytes);
    // Reads what the link sent, waiting up to `timeout` for `size` bytes.
    std::string read(std::size_t size, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Closes the board's end, as unplugging does.
    void unplug();
    // Lines received by the answering thread.
    std::vector<std::string> received();

private:
    void serve();

    int master_ = -1;
    int slave_ = -1;  // kept open so the pair outlives the link under test
    std::string port_;
    Answer answer_;
    std::thread server_;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::string> received_;
};

inline PtyBoard::PtyBoard() {
    char name[256];
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
    port_ = name;
}

inline PtyBoard::~PtyBoard() {
    stopping_ = true;
    if (server_.joinable()) server_.join();
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
}

inline void PtyBoard::answer_with(Answer answer) {
    answer_ = std::move(answer);
    server_ = std::thread([this] { serve(); });
}

inline void PtyBoard::serve() {
    std::string pending;
    char buf[4096];
    while (!stopping_) {
        ssize_t n = 0;
        {
            // Held across the wait so that unplug() never closes the descriptor under a read.
            std::lock_guard lock(mutex_);
            if (master_ < 0) return;
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) n = ::read(master_, buf, sizeof buf);
        }
        if (n <= 0) {
            std::this_thread::yield();
            continue;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t lf; (lf = pending.find('\n')) != std::string::npos;) {
            std::string line = pending.substr(0, lf);
            pending.erase(0, lf + 1);
            {
                std::lock_guard lock(mutex_);
                received_.push_back(line);
            }
            const std::string reply = answer_(line);
            if (!reply.empty()) write(reply);
        }
    }
}

inline void PtyBoard::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        int fd;
        {
            std::lock_guard lock(mutex_);
            fd = master_;
        }
        if (fd < 0) return;
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return;
        } else {
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
        }
    }
}

inline std::string PtyBoard::read(std::size_t size, std::chrono::milliseconds timeout) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    while (got.size() < size && std::chrono::steady_clock::now() < deadline) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) continue;
        const ssize_t n = ::read(master_, buf, std::min(sizeof buf, size - got.size()));
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

inline void PtyBoard::unplug() {
    std::lock_guard lock(mutex_);
    if (master_ >= 0) ::close(master_);
    master_ = -1;
}

inline std::vector<std::string> PtyBoard::received() {
    std::lock_guard lock(mutex_);
    return received_;
}

}  // namespace skyvane::test

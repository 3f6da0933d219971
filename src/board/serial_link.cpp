#include "board/serial_link.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/text.hpp"
#include "core/files.hpp"

namespace skyvane {

// ---- LineBuffer ----

void LineBuffer::append(const char* data, std::size_t size) {
    if (head_ == bytes_.size()) {
        bytes_.clear();
        head_ = scanned_ = 0;
        line_feed_.reset();
    } else if (head_ >= 65536 && head_ * 2 >= bytes_.size()) {
        // Most of the buffer has been handed out: move the rest to the front once.
        bytes_.erase(0, head_);
        scanned_ -= head_;
        if (line_feed_) *line_feed_ -= head_;
        head_ = 0;
    }
    bytes_.append(data, size);
    if (pending() > pending_cap) {
        bytes_.clear();
        head_ = scanned_ = 0;
        line_feed_.reset();
    }
}

bool LineBuffer::has_line() {
    if (line_feed_) return true;
    if (scanned_ < head_) scanned_ = head_;
    const char* from = bytes_.data() + scanned_;
    const void* found = std::memchr(from, '\n', bytes_.size() - scanned_);
    if (!found) {
        scanned_ = bytes_.size();
        return false;
    }
    line_feed_ = static_cast<std::size_t>(static_cast<const char*>(found) - bytes_.data());
    return true;
}

std::optional<std::string> LineBuffer::take_line() {
    if (!has_line()) return std::nullopt;
    const std::size_t end = *line_feed_;
    // Trimming the raw bytes first is the same as trimming the decoded text: white space is
    // well-formed and starts with a byte that never continues an ill-formed sequence.
    const std::string_view raw(bytes_.data() + head_, end - head_);
    std::string line = decode_utf8_lossy(trim_whitespace(raw));
    head_ = end + 1;
    scanned_ = head_;
    line_feed_.reset();
    return line;
}

// ---- SerialLink ----

std::string stopped_working_text(std::string_view port, std::string_view system_text) {
    std::string text = "The board did not answer: ";
    text.append(port);
    text.append(" stopped working (");
    text.append(system_text);
    text.append("). It may have been unplugged.");
    return text;
}

namespace {

int milliseconds_of(std::chrono::milliseconds d) { return static_cast<int>(d.count()); }

}  // namespace

SerialLink::SerialLink(std::string port, int fd) : port_(std::move(port)), fd_(fd) {}

SerialLink::~SerialLink() {
    if (fd_ >= 0) ::close(fd_);
}

Outcome SerialLink::send_line(std::string_view text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text);
    line.push_back('\n');
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return fail(stopped_working_text(port_, os_error_text(errno)));
        // The port takes nothing now: wait for room, at most one port time-out.
        pollfd room{fd_, POLLOUT, 0};
        const int ready = ::poll(&room, 1, milliseconds_of(port_timeout));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return fail(stopped_working_text(port_, os_error_text(errno)));
        if (ready == 0) return fail(stopped_working_text(port_, os_error_text(ETIMEDOUT)));
        if (room.revents & (POLLERR | POLLHUP | POLLNVAL))
            return fail(stopped_working_text(port_, os_error_text(room.revents & POLLNVAL ? EBADF : EIO)));
    }
    // Written bytes sit in the kernel's buffer, which the driver sends on by itself; waiting
    // for them to leave the wire (tcdrain) could block without end on a wedged device.
    return {};
}

LineRead SerialLink::read_line(std::chrono::milliseconds timeout) {
    using clock = std::chrono::steady_clock;
    const bool poll_mode = timeout.count() <= 0;
    const auto deadline = clock::now() + (poll_mode ? std::chrono::milliseconds(0) : timeout);
    std::array<char, read_chunk> chunk;
    for (;;) {
        if (auto line = pending_.take_line()) return std::optional<std::string>(std::move(*line));

        if (poll_mode) {
            int waiting = 0;
            if (::ioctl(fd_, FIONREAD, &waiting) < 0) return fail(stopped_working_text(port_, os_error_text(errno)));
            if (waiting <= 0) return std::optional<std::string>();
        }

        pollfd input{fd_, POLLIN, 0};
        const int ready = ::poll(&input, 1, milliseconds_of(port_timeout));
        if (ready < 0 && errno != EINTR) return fail(stopped_working_text(port_, os_error_text(errno)));
        if (ready > 0) {
            if (input.revents & POLLNVAL) return fail(stopped_working_text(port_, os_error_text(EBADF)));
            const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
            if (n > 0) {
                pending_.append(chunk.data(), static_cast<std::size_t>(n));
            } else if (n == 0) {
                // Readable yet nothing to read: the device has hung up (unplugged).
                return fail(stopped_working_text(port_, os_error_text(EIO)));
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                return fail(stopped_working_text(port_, os_error_text(errno)));
            }
        }

        if (!poll_mode && clock::now() < deadline) continue;
        if (pending_.has_line()) continue;
        return std::optional<std::string>();
    }
}

// ---- opening ----

namespace {

std::string could_not_open_text(const std::string& port, int error_number) {
    return "Could not open " + port + ": " + os_error_text(error_number) + ". Another program may have it open.";
}

// Raw bytes, 8 data bits, no parity, one stop bit, no flow control, 115200 baud.
bool apply_board_settings(int fd) {
    termios settings{};
    if (::tcgetattr(fd, &settings) != 0) return false;
    ::cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::cfsetispeed(&settings, B115200) != 0 || ::cfsetospeed(&settings, B115200) != 0) return false;
    return ::tcsetattr(fd, TCSANOW, &settings) == 0;
}

}  // namespace

Result<std::unique_ptr<LineLink>> open_board_port(const std::string& port) {
    // A name with a NUL in it would open the shorter path before it.
    if (port.find('\0') != std::string::npos) return fail(could_not_open_text(port, EINVAL));
    // Only a character device can be a serial port: anything else is refused before it is
    // opened (opening a FIFO or a file has effects of its own).
    struct stat named {};
    if (::stat(port.c_str(), &named) != 0) return fail(could_not_open_text(port, errno));
    if (S_ISDIR(named.st_mode)) return fail(could_not_open_text(port, EISDIR));
    if (!S_ISCHR(named.st_mode)) return fail(could_not_open_text(port, ENOTTY));

    const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(could_not_open_text(port, errno));
    auto refuse = [&](int error_number) -> Result<std::unique_ptr<LineLink>> {
        ::close(fd);
        return fail(could_not_open_text(port, error_number));
    };
    // The device opened is the one looked at, and a terminal; nothing is written to anything else.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return refuse(errno);
    if (!S_ISCHR(opened.st_mode) || opened.st_rdev != named.st_rdev) return refuse(ENOTTY);
    termios probe{};
    if (::tcgetattr(fd, &probe) != 0) return refuse(errno);
    // Exclusive use: a lock every careful program honours, and the terminal's own
    // exclusive mode, which refuses later opens by other programs.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return refuse(errno == EWOULDBLOCK ? EBUSY : errno);
    if (::ioctl(fd, TIOCEXCL) != 0) return refuse(errno);
    if (!apply_board_settings(fd)) return refuse(errno);

    const int dtr = TIOCM_DTR;
    if (::ioctl(fd, TIOCMBIS, &dtr) != 0 && errno != ENOTTY) {
        // A device without modem-control lines (ENOTTY) has no DTR to assert.
        const int error_number = errno;
        ::close(fd);
        return fail("Could not start talking on " + port + ": " + os_error_text(error_number));
    }
    return std::unique_ptr<LineLink>(std::make_unique<SerialLink>(port, fd));
}

}  // namespace skyvane

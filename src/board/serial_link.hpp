#pragma once
// The board's USB serial port as a LineLink: raw 8N1 at 115200 baud, no flow control,
// DTR asserted, 20 ms port time-out, exclusive use.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "board/line_link.hpp"

namespace skyvane {

// Bytes received but not yet returned as lines. Received bytes are appended once; the search
// for a line feed resumes where the last one stopped; a line is copied out only when complete.
class LineBuffer {
public:
    // Bytes pending after a read are all dropped when they exceed this.
    static constexpr std::size_t pending_cap = 1048576;

    // Appends what one read brought, then drops everything pending when over the cap.
    void append(const char* data, std::size_t size);
    // True when a complete line waits.
    bool has_line();
    // The first complete line, decoded as UTF-8 (invalid sequences as U+FFFD) and trimmed
    // of white space; its bytes and the line feed leave the buffer.
    std::optional<std::string> take_line();
    std::size_t pending() const { return bytes_.size() - head_; }

private:
    std::string bytes_;
    std::size_t head_ = 0;     // first pending byte
    std::size_t scanned_ = 0;  // bytes before this index hold no line feed (from head_ on)
    std::optional<std::size_t> line_feed_;
};

// "The board did not answer: {port} stopped working ({system text}). It may have been unplugged."
std::string stopped_working_text(std::string_view port, std::string_view system_text);

class SerialLink final : public LineLink {
public:
    // Takes over the open descriptor.
    SerialLink(std::string port, int fd);
    ~SerialLink() override;
    SerialLink(const SerialLink&) = delete;
    SerialLink& operator=(const SerialLink&) = delete;

    Outcome send_line(std::string_view text) override;
    LineRead read_line(std::chrono::milliseconds timeout) override;

    const std::string& port() const { return port_; }

    // How long one read or write waits on the port.
    static constexpr std::chrono::milliseconds port_timeout{20};
    static constexpr std::size_t read_chunk = 4096;

private:
    std::string port_;
    LineBuffer pending_;
    int fd_;
};

// Opens the port (a device path such as /dev/ttyACM0, or a link to one) with the board's
// settings and asserts DTR. Only a terminal is a port: a name holding NUL, or naming anything
// but a character device, is refused without being opened. Errors: "Could not open {}: {}. Another program may have it open."
// and "Could not start talking on {}: {}".
Result<std::unique_ptr<LineLink>> open_board_port(const std::string& port);

}  // namespace skyvane

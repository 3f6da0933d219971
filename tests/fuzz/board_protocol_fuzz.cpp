// Feeds arbitrary bytes to every reply parser of the board protocol, to the line buffer of the
// serial link (split into reads of varying size) and to the identity handshake, and checks
// what they promise: no crash, decoded lines are valid UTF-8 without surrounding white space,
// the pending bytes stay under the cap, and parsed records survive their text forms.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <string_view>

#include "board/connection.hpp"
#include "core/text.hpp"
#include "board/protocol.hpp"
#include "board/serial_link.hpp"

namespace {

using namespace skyvane;

void check(bool condition) {
    if (!condition) std::abort();
}

// A board that answers every command with the next lines of the input.
class InputLink final : public LineLink {
public:
    explicit InputLink(std::deque<std::string> lines) : lines_(std::move(lines)) {}
    Outcome send_line(std::string_view) override { return {}; }
    LineRead read_line(std::chrono::milliseconds timeout) override {
        // Polls see nothing waiting, so the whole input answers the commands.
        if (timeout.count() == 0 || lines_.empty()) return std::optional<std::string>();
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return std::optional<std::string>(std::move(line));
    }

private:
    std::deque<std::string> lines_;
};

void check_line(const std::string& line) {
    check(is_valid_utf8(line));
    check(line.find('\n') == std::string::npos);
    check(trim_whitespace(line).size() == line.size());
}

void parse_everything(std::string_view text) {
    (void)parse_unsigned_decimal32(text);
    (void)parse_unsigned_decimal64(text);
    (void)parse_signed_decimal32(text);
    (void)parse_signed_decimal64(text);
    (void)split_key_values(text).find("state");
    (void)map_error_reply(text);

    if (const auto version = parse_version(text)) check(parse_version(version_text(*version)) == version);
    if (const auto firmware = parse_ident_line(text)) check(parse_ident_line(firmware_text(*firmware)) == firmware);

    const auto status = parse_status_reply(text);
    if (status.ok()) {
        check(static_cast<unsigned>(status->state) <= 5);
        check(static_cast<unsigned>(status->fault) <= 8);
    } else {
        check(status.error().starts_with("The board's reply to STATUS was not understood: "));
    }
    const auto calibration = parse_cal_reply(text);
    if (calibration.ok()) check(*parse_cal_reply(format_cal_line(*calibration)) == *calibration);

    const auto record = parse_dump_line(text);
    if (record) check(trim_whitespace(text).size() == 34);
    (void)parse_hex_record(text);

    const std::string decoded = decode_utf8_lossy(text);
    check(is_valid_utf8(decoded));
    if (is_valid_utf8(text)) check(decoded == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // The whole input, and each of its lines, as a reply.
    parse_everything(input);
    std::deque<std::string> lines;
    for (std::size_t start = 0; start <= input.size();) {
        const std::size_t end = std::min(input.find('\n', start), input.size());
        parse_everything(input.substr(start, end - start));
        lines.emplace_back(decode_utf8_lossy(trim_whitespace(input.substr(start, end - start))));
        start = end + 1;
    }

    // The line buffer: reads of 1 to 4096 bytes, sized by the input's own bytes.
    LineBuffer buffer;
    std::size_t at = 0, salt = 0;
    while (at < input.size()) {
        const std::size_t chunk = std::min<std::size_t>(1 + (data[salt++ % size] * 16u) % 4096u, size - at);
        buffer.append(input.data() + at, chunk);
        at += chunk;
        check(buffer.pending() <= LineBuffer::pending_cap);
        while (auto line = buffer.take_line()) check_line(*line);
    }

    // The identity handshake with the input's lines as the board's replies.
    auto opened = identify_board("fuzz", std::make_unique<InputLink>(std::move(lines)));
    if (opened.ok()) {
        const std::string json = connection_summary_json(connection_summary(**opened));
        check(json.starts_with("{\"port\":\"fuzz\",\"ident\":"));
    }
    return 0;
}

#pragma once
// The one scripted board link of the tests: each line sent is answered by a responder (or, when
// there is none, from a table of answers) with the items the far end then "sends" (lines, a
// silence, a link failure). Reads never really wait: an empty queue or a silence item reads as
// a time-out at once. Everything sent, every read and every time-out asked for is kept for the
// test to inspect, also after the link has been moved into a connection; `released` tells when
// the link itself is gone. Also the board's DUMP answer, written with the test's own CRC-32.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "board/line_link.hpp"
#include "board/raw_record.hpp"

namespace skyvane::test {

struct ScriptItem {
    enum class Kind { line, silence, failure } kind = Kind::line;
    std::string text;

    static ScriptItem line(std::string text) { return {Kind::line, std::move(text)}; }
    static ScriptItem silence() { return {Kind::silence, {}}; }
    static ScriptItem failure(std::string text) { return {Kind::failure, std::move(text)}; }
};
using ScriptItems = std::vector<ScriptItem>;

inline ScriptItems lines(const std::vector<std::string>& texts) {
    ScriptItems items;
    for (const auto& t : texts) items.push_back(ScriptItem::line(t));
    return items;
}

// What the far end answers to one sent line. `times` counts how often this exact line has
// been sent so far, this time included (1 for the first).
using Responder = std::function<ScriptItems(const std::string& sent, int times)>;

struct ScriptState {
    std::mutex mutex;
    Responder respond;
    // Used when there is no responder: a line sent that is a key here queues its lines.
    std::map<std::string, std::vector<std::string>> answers;
    std::deque<ScriptItem> queue;  // what waits to be read
    std::vector<std::string> sent;
    std::vector<std::chrono::milliseconds> read_timeouts;
    std::optional<std::string> send_failure;  // when set, every send fails with it
    std::optional<std::string> read_failure;  // when set, every read fails with it
    int reads = 0;
    bool released = false;  // the link has been destroyed

    // Lines already waiting before anything is sent (left over from an earlier exchange).
    void queue_lines(const std::vector<std::string>& texts) {
        std::lock_guard lock(mutex);
        for (const auto& t : texts) queue.push_back(ScriptItem::line(t));
    }

    int times_sent(const std::string& line) {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const auto& s : sent) n += s == line;
        return n;
    }
    std::vector<std::string> sent_lines() {
        std::lock_guard lock(mutex);
        return sent;
    }
    bool queue_empty() {
        std::lock_guard lock(mutex);
        return queue.empty();
    }
    std::vector<std::chrono::milliseconds> timeouts() {
        std::lock_guard lock(mutex);
        return read_timeouts;
    }
};

class ScriptedLink final : public LineLink {
public:
    explicit ScriptedLink(std::shared_ptr<ScriptState> state) : state_(std::move(state)) {}
    ~ScriptedLink() override {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
    }

    Outcome send_line(std::string_view text) override {
        std::lock_guard lock(state_->mutex);
        if (state_->send_failure) return fail(*state_->send_failure);
        const std::string line(text);
        state_->sent.push_back(line);
        int times = 0;
        for (const auto& s : state_->sent) times += s == line;
        if (state_->respond) {
            for (auto& item : state_->respond(line, times)) state_->queue.push_back(std::move(item));
        } else if (const auto it = state_->answers.find(line); it != state_->answers.end()) {
            for (const auto& answer : it->second) state_->queue.push_back(ScriptItem::line(answer));
        }
        return {};
    }

    LineRead read_line(std::chrono::milliseconds timeout) override {
        std::lock_guard lock(state_->mutex);
        ++state_->reads;
        state_->read_timeouts.push_back(timeout);
        if (state_->read_failure) return fail(*state_->read_failure);
        if (state_->queue.empty()) return std::optional<std::string>();
        ScriptItem item = std::move(state_->queue.front());
        state_->queue.pop_front();
        switch (item.kind) {
            case ScriptItem::Kind::line:
                return std::optional<std::string>(std::move(item.text));
            case ScriptItem::Kind::silence:
                return std::optional<std::string>();
            case ScriptItem::Kind::failure:
                return fail(std::move(item.text));
        }
        return std::optional<std::string>();
    }

private:
    std::shared_ptr<ScriptState> state_;
};

// CRC-32 as zlib computes it, bit by bit: the test's own reference for END lines.
inline std::uint32_t reference_crc32(const std::vector<RawRecord>& records, std::size_t first, std::size_t count) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t r = first; r < first + count; ++r)
        for (const std::uint8_t byte : records[r].bytes) {
            crc ^= byte;
            for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    return ~crc;
}

inline std::string hex_record(const RawRecord& record) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t b : record.bytes) {
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xF]);
    }
    return text;
}

inline std::string hex8(std::uint32_t value) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", value);
    return buf;
}

// The board's whole answer to "DUMP first count" over `records`.
inline std::vector<std::string> dump_answer(const std::vector<RawRecord>& records, std::size_t first,
                                            std::size_t count) {
    std::vector<std::string> out;
    out.push_back("DUMP first=" + std::to_string(first) + " count=" + std::to_string(count));
    for (std::size_t r = first; r < first + count; ++r) out.push_back("R " + hex_record(records[r]));
    out.push_back("END count=" + std::to_string(count) + " crc=" + hex8(reference_crc32(records, first, count)));
    return out;
}

// Reads "DUMP a b" into (a, b); false for any other line.
inline bool read_dump_request(const std::string& sent, std::size_t& first, std::size_t& count) {
    unsigned long long a = 0, b = 0;
    char tail = 0;
    if (std::sscanf(sent.c_str(), "DUMP %llu %llu%c", &a, &b, &tail) != 2) return false;
    first = static_cast<std::size_t>(a);
    count = static_cast<std::size_t>(b);
    return true;
}

}  // namespace skyvane::test

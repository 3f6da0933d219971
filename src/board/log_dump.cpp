#include "board/log_dump.hpp"

#include <string>
#include <utility>

#include "board/crc32.hpp"
#include "board/log_reply_lines.hpp"
#include "board/protocol.hpp"

namespace skyvane {

namespace {

// One try of one chunk; appends its records, which the caller drops again on failure.
Outcome try_chunk(LineLink& link, std::uint32_t first, std::uint32_t count, std::vector<RawRecord>& records) {
    static const LineJudge header_line = reply_starting_with("DUMP ");
    static const LineJudge record_line = reply_starting_with("R ");
    static const LineJudge end_line = reply_starting_with("END ");

    auto header = exchange(link, "DUMP " + std::to_string(first) + " " + std::to_string(count), reply_timeout,
                           asked_log, header_line);
    if (!header) return fail(std::move(header).take_error());
    if (read_key_u32(*header, "first") != first || read_key_u32(*header, "count") != count)
        return fail("The board sent a different part of the log than was asked for (" + *header + ").");

    Crc32 checksum;
    for (std::uint32_t i = 0; i < count; ++i) {
        auto line = await_reply(link, reply_timeout, while_sending_log, record_line);
        if (!line) return fail(std::move(line).take_error());
        const std::optional<RawRecord> record = parse_dump_line(*line);
        if (!record) return fail("A line of the log arrived damaged.");
        checksum.add(record->bytes.data(), record->bytes.size());
        records.push_back(*record);
    }

    auto end = await_reply(link, reply_timeout, at_log_end, end_line);
    if (!end) return fail(std::move(end).take_error());
    if (read_key_u32(*end, "count") != count || read_end_crc(*end) != checksum.value())
        return fail("The log did not arrive whole (its checksum does not match).");
    return {};
}

// Texts after which another try cannot help: the ARM jumper is fitted, or the firmware
// does not know DUMP.
bool stops_retries(const std::string& text) {
    return text.starts_with("Take the ARM jumper") || text.find("does not know") != std::string::npos;
}

// Reads and drops the rest of an abandoned try's answer, which a board keeps sending after the
// try has failed (up to a whole chunk at 115200 baud, some seconds): its record lines up to
// and including its END line, or whatever comes until the line has been quiet for a moment.
// At most as many lines as the answer could still hold, plus the stray lines a wait allows.
void drop_abandoned_answer(LineLink& link, std::uint32_t count) {
    const std::uint64_t most = std::uint64_t{count} + 2 + 64;
    for (std::uint64_t n = 0; n < most; ++n) {
        auto line = link.read_line(abandoned_answer_quiet);
        if (!line || !line->has_value()) return;  // quiet, or a link error the next try meets
        if ((*line)->starts_with("END ")) return;
    }
}

}  // namespace

Outcome fetch_chunk(LineLink& link, std::uint32_t first, std::uint32_t count, std::vector<RawRecord>& records) {
    const std::size_t before = records.size();
    std::string last_error;
    for (int attempt = 1; attempt <= dump_tries; ++attempt) {
        if (attempt > 1) drop_abandoned_answer(link, count);
        Outcome tried = try_chunk(link, first, count, records);
        if (tried) return {};
        records.resize(before);
        last_error = std::move(tried).take_error();
        if (stops_retries(last_error)) break;
    }
    return fail(std::move(last_error));
}

}  // namespace skyvane

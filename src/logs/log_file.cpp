/*
 * Reads, checks and writes the saved log file, and turns its records text into records. A file is
 * read whole, up to max_log_file_bytes, then parsed by the strict JSON reader field by field in
 * log_file_fields order, then checked for the format tag and a version no newer than
 * log_file_version. The LogReading path leaves the records text inside the file's bytes (or the
 * unescaped buffer) instead of copying it. decode_record_text later turns that text into
 * RawRecords on parallel chunks, using a 256-entry hex table built at compile time.
 */
#include "logs/log_file.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <optional>

#include "board/board_records_json.hpp"
#include "core/big_buffers.hpp"
#include "core/parallel.hpp"
#include "board/protocol.hpp"
#include "core/files.hpp"
#include "core/json_writer.hpp"
#include "core/strict_json.hpp"

namespace skyvane {
namespace {

// The order here is the field index read_log_file_record switches on: index 5, the default case,
// is "records".
constexpr std::array<std::string_view, 6> log_file_fields{"format",     "version", "generator",
                                                           "downloaded", "board",   "records"};
constexpr RecordShape log_file_shape{"struct LogFile", log_file_fields};

// Reads the record into `log`, whose texts keep the room they had. With `records` given, the
// records text is left where it stands (see LogReading) and viewed there.
void read_log_file_record(StrictReader& reader, LogFile& log, std::string_view* records, std::string* unescaped) {
    reader.read_record(log_file_shape, [&](std::size_t field) {
        switch (field) {
            case 0: reader.read_string(log.format); break;
            case 1: log.version = reader.read_u32(); break;
            case 2: reader.read_string(log.generator); break;
            case 3: reader.read_string(log.downloaded); break;
            case 4: log.board = read_ident(reader); break;
            default:
                // With a records view given, the text stays in the reader's bytes or, when it
                // holds an escape, in `unescaped`; log.records is left untouched.
                if (records)
                    *records = reader.read_string_in_place(*unescaped);
                else
                    reader.read_string(log.records);
                break;
        }
    });
}

// parse_log_file, the records read as read_log_file_record reads them.
Outcome parse_log_file(std::string_view bytes, LogFile& log, std::string_view* records, std::string* unescaped) {
    const Result<bool> read = read_json<bool>(bytes, [&](StrictReader& reader) {
        read_log_file_record(reader, log, records, unescaped);
        return true;
    });
    // The shape is checked first, so a file that is not JSON never reaches the tag and version
    // tests.
    if (!read) return fail("This is not a ZEP log file: " + read.error());
    if (log.format != log_format_tag) return fail("This is not a ZEP log file (it says it is \"" + log.format + "\").");
    // Older versions pass; only a version above log_file_version is refused.
    if (log.version > log_file_version)
        return fail("This log was saved by a newer Skyvane (file version " + std::to_string(log.version) +
                    "). Update Skyvane to open it.");
    return {};
}

Outcome read_log_file_bytes(const std::filesystem::path& path, std::string& text) {
    return read_regular_file(
        path, max_log_file_bytes,
        "Could not read " + path.string() + ": the file is larger than 64 MiB, far more than any ZEP log holds", text);
}

// Hexadecimal digits of either case; -1 for every other byte.
constexpr std::array<std::int8_t, 256> make_hex_table() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int c = '0'; c <= '9'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) table[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
    return table;
}
constexpr auto hex_digit = make_hex_table();

}  // namespace

std::string serialize_log_file(const LogFile& log) {
    // Room for the records text plus 512 bytes for the other members.
    JsonWriter out(log.records.size() + 512);
    out.begin_object()
        .member("format", log.format)
        .member("version", log.version)
        .member("generator", log.generator)
        .member("downloaded", log.downloaded)
        .key("board");
    serialize_ident(out, log.board);
    out.member("records", log.records).end_object();
    std::string text = out.take();
    // The trailing line feed ends the file's single line.
    text.push_back('\n');
    return text;
}

Result<LogFile> parse_log_file(std::string_view bytes) {
    LogFile log;
    if (auto parsed = parse_log_file(bytes, log, nullptr, nullptr); !parsed) return fail(std::move(parsed).take_error());
    return log;
}

Result<LogFile> read_log_file(const std::filesystem::path& path) {
    std::string text;
    if (auto read = read_log_file_bytes(path, text); !read) return fail(std::move(read).take_error());
    LogFile log;
    if (auto parsed = parse_log_file(text, log, nullptr, nullptr); !parsed) return fail(std::move(parsed).take_error());
    return log;
}

Outcome read_log_file(const std::filesystem::path& path, LogReading& reading) {
    // Both are cleared before reading. The old view pointed into the previous text, and this path
    // never fills the records member, so neither may carry over from an earlier log.
    reading.records = {};
    reading.log.records.clear();
    if (auto read = read_log_file_bytes(path, reading.text); !read) return read;
    return parse_log_file(reading.text, reading.log, &reading.records, &reading.unescaped);
}

Result<std::vector<RawRecord>> decode_record_text(std::string_view records) {
    std::vector<RawRecord> out;
    if (auto decoded = decode_record_text(records, out); !decoded) return fail(std::move(decoded).take_error());
    return out;
}

Outcome decode_record_text(std::string_view records, std::vector<RawRecord>& out) {
    constexpr std::size_t digits_per_record = 32;
    const std::string_view cut_short = "The log file's records are cut short.";
    // Checked first: a length that is not a multiple of 32, such as 40 characters, is cut short
    // without looking at any digit.
    if (records.size() % digits_per_record != 0) return fail(std::string(cut_short));

    // The same reading of 32 digits as the protocol's parse_hex_record, without a branch per
    // digit: a whole log is a quarter of a million records.
    // Stretches of records are read on the shared workers; each notes its first refused piece.
    const std::size_t count = records.size() / digits_per_record;
    reserve_big(out, count);
    out.resize(count);
    // Starts at count, meaning no bad piece, and only ever moves down to the lowest bad index any
    // chunk finds.
    std::atomic<std::size_t> first_bad{count};
    parallel_chunks(count, 16384, [&](std::size_t first, std::size_t last) {
        const auto* text = reinterpret_cast<const unsigned char*>(records.data()) + first * digits_per_record;
        for (std::size_t i = first; i < last; ++i, text += digits_per_record) {
            RawRecord& record = out[i];
            int bad = 0;
            for (std::size_t k = 0; k < 16; ++k) {
                const int high = hex_digit[text[2 * k]];
                const int low = hex_digit[text[2 * k + 1]];
                // Any non-hex byte gives -1 from the table, which sets the sign bit of `bad`. This
                // keeps the loop free of a branch per digit; the bytes written for a bad piece are
                // never used.
                bad |= high | low;
                record.bytes[k] = static_cast<std::uint8_t>((high << 4) | (low & 0x0F));
            }
            if (bad < 0) {
                std::size_t seen = first_bad.load();
                // Lowers first_bad to i unless another chunk has already stored a smaller index;
                // compare_exchange_weak reloads `seen` on each failed attempt.
                while (i < seen && !first_bad.compare_exchange_weak(seen, i)) {
                }
                // Ends this chunk at its first bad piece, since later pieces in it cannot beat i.
                return;
            }
        }
    });
    if (const std::size_t i = first_bad.load(); i < count) {
        // A byte that is not ASCII anywhere in the text (the pieces before this one are all
        // digits) means the text was cut, not damaged.
        const std::string_view rest = records.substr(i * digits_per_record);
        // Example: with two pieces whose second holds 'g', first_bad is 1; every byte from offset
        // 32 is ASCII, so the text is called damaged.
        const bool ascii = std::all_of(rest.begin(), rest.end(), [](char c) { return (c & 0x80) == 0; });
        return fail(ascii ? "The log file's records are damaged." : std::string(cut_short));
    }
    return {};
}

}  // namespace skyvane

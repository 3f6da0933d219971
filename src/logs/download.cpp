/*
 * Downloads the board's whole flight log and stores it as a new log file. receive_log reads the
 * record count from STATUS, then pulls records in chunks through fetch_chunk and reports progress
 * after each chunk. download_log runs that transfer inside with_connected_board and copies out the
 * records and board identity. With the board released, it builds a LogFile, clears stale
 * temporaries and saves the file under a name that does not replace an earlier one. It answers
 * with the new file's summary.
 */
#include "logs/download.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "board/connection.hpp"
#include "board/log_dump.hpp"
#include "core/text.hpp"
#include "board/protocol.hpp"
#include "logs/library.hpp"
#include "logs/log_file.hpp"
#include "logs/log_naming.hpp"
#include "logs/log_summary.hpp"
#include "core/files.hpp"

namespace skyvane {

Result<std::vector<RawRecord>> receive_log(LineLink& link, const ProgressSink& sink) {
    auto status = ask_status(link);
    if (!status) return fail(std::move(status).take_error());
    const std::uint32_t total = status->log_used;
    sink.report({"download", 0, total});

    std::vector<RawRecord> records;
    records.reserve(std::min(total, reserve_records_limit));
    while (records.size() < total) {
        // The next chunk starts at the number of records already received; the last chunk asks
        // only for what remains of `total`.
        const auto first = static_cast<std::uint32_t>(records.size());
        const std::uint32_t count = std::min(dump_chunk_records, total - first);
        if (auto fetched = fetch_chunk(link, first, count, records); !fetched)
            return fail(std::move(fetched).take_error());
        // Progress is taken from the list's real length after each chunk.
        sink.report({"download", static_cast<std::uint32_t>(records.size()), total});
    }
    return records;
}

Result<LogSummary> download_log(BoardSlots& board, const std::filesystem::path& documents_dir,
                                const std::string& generator, const ProgressSink& sink) {
    struct Transfer {
        std::vector<RawRecord> records;
        Ident board;
    };
    // The board is held from STATUS to the copy of its identity, and let go before the file.
    auto transfer = with_connected_board(board, [&](BoardConnection& connection) -> Result<Transfer> {
        auto received = receive_log(*connection.link, sink);
        if (!received) return fail(std::move(received).take_error());
        // The identity is copied here because the connection is not used once this lambda returns.
        return Transfer{std::move(received).value(), connection.ident};
    });
    if (!transfer) return fail(std::move(transfer).take_error());
    // An empty log is reported as an error, and no file is written.
    if (transfer->records.empty()) return fail(empty_log_text);

    LogFile log;
    log.format = log_format_tag;
    log.version = log_file_version;
    log.generator = generator;
    log.downloaded = utc_now_text();
    log.board = std::move(transfer->board);
    log.records = records_hex_text(transfer->records);
    // The records now live as hex text, so their vector's memory is freed before the file is
    // serialized.
    std::vector<RawRecord>().swap(transfer->records);

    const std::string name = log_file_name(log.downloaded, log.board.serial);
    // What an earlier save left when its process was killed goes before this one is made.
    remove_stale_log_temporaries(documents_dir);
    auto saved = save_file_exclusively(
        logs_folder(documents_dir), [&](std::uint64_t n) { return numbered_log_file_name(name, n); },
        serialize_log_file(log));
    if (!saved) return fail(std::move(saved).take_error());
    // The saved file's name is decoded to UTF-8 with loss allowed, so any name on disk can be
    // summarised.
    return summarise_log(decode_utf8_lossy(saved->filename().native()), log);
}

}  // namespace skyvane

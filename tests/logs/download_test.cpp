/*
 * Drives download_log against a scripted board that answers STATUS with its record count and DUMP
 * with a header line, one R line per record and an END line carrying count and CRC. The download
 * fetches chunks of at most 2048 records and tries each chunk up to three times. It reports
 * progress before the first chunk and after each one, and saves the log through a temporary file
 * named for the process. Fixture connects a ScriptedBoard responder to a scripted link inside a
 * service and records progress events on a RecordingHost. The tests then check the DUMP lines
 * sent, the events, whether the connection survives, and that a failed download leaves no logs
 * folder.
 */
#include "logs/download.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "logs/library.hpp"
#include "logs/log_file.hpp"
#include "logs/log_fixtures.hpp"
#include "logs/log_naming.hpp"
#include "logs/log_summary.hpp"
#include "support/scripted_link.hpp"
#include "core/files.hpp"
#include "support/disk_calls.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScriptItem;
using test::ScriptItems;

// Shown when the board goes quiet partway through a chunk's records; the connection is then
// closed.
constexpr const char* no_answer_while_sending =
    "The board did not answer while sending its log. Check the cable, then disconnect and connect again.";
// Shown after three tries of one chunk whose END line did not agree with the records received.
constexpr const char* checksum_text = "The log did not arrive whole (its checksum does not match).";
constexpr const char* arm_text = "Take the ARM jumper out first. The board refuses this while the jumper is fitted.";

// A STATUS reply the download accepts, with only the used count of the log= field varying.
std::string status_line(std::size_t used) {
    return "state=0 bat=7900 cap=0 cont=0 arm=0 mx=1 my=2 mz=3 mag=1 fault=0 t=5000 log=" + std::to_string(used) +
           "/262144 logok=1 cal=1";
}

// A board holding `records` that answers STATUS and DUMP; `answer` may change a DUMP answer.
struct ScriptedBoard {
    std::vector<RawRecord> records;
    // The largest size_t marks the field as unset; any other value is reported in place of the
    // real record count, so STATUS can claim more records than DUMP will send.
    std::size_t reported_total = static_cast<std::size_t>(-1);  // STATUS count; records.size() when unset
    // times counts from 1 how often this same DUMP line has been answered, so times == 1 is the
    // first try. The hook gets the proper answer and returns what the board sends instead.
    std::function<ScriptItems(std::size_t first, std::size_t count, int times, ScriptItems answer)> answer;

    test::Responder responder() {
        return [this](const std::string& sent, int times) -> ScriptItems {
            if (sent == "STATUS")
                return test::lines(
                    {status_line(reported_total == static_cast<std::size_t>(-1) ? records.size() : reported_total)});
            std::size_t first = 0, count = 0;
            if (test::read_dump_request(sent, first, count)) {
                // Clamps both first and count to the records held, so a request past the end
                // yields an empty chunk rather than an unsigned underflow.
                count = std::min(count, records.size() - std::min(first, records.size()));
                ScriptItems items = test::lines(test::dump_answer(records, first, count));
                return answer ? answer(first, count, times, std::move(items)) : items;
            }
            return test::lines({"ERR unknown"});
        };
    }
};

struct Fixture {
    test::TempDir dir;
    std::shared_ptr<test::ScriptState> link = std::make_shared<test::ScriptState>();
    std::shared_ptr<test::RecordingHost> host = std::make_shared<test::RecordingHost>();
    ScriptedBoard board;
    std::shared_ptr<Service> svc;

    explicit Fixture(std::vector<RawRecord> records) {
        board.records = std::move(records);
        link->respond = board.responder();
        svc = test::service_with_board(dir.path(), std::make_unique<test::ScriptedLink>(link));
    }
    // Runs the download into the fixture's temporary documents folder, with progress going to
    // host.
    Result<LogSummary> download() { return download_log(*svc, svc->documents_dir, svc->product_label, ProgressSink(host)); }
    // Reads the connection under its mutex, as the service's own code does; a null connection
    // means the download closed it.
    bool connected() {
        std::lock_guard lock(svc->connection.mutex);
        return svc->connection.connection != nullptr;
    }
    fs::path logs() const { return logs_folder(dir.path()); }
    // Only DUMP lines, in the order sent; STATUS is left out, so retries can be counted.
    std::vector<std::string> dumps() {
        std::vector<std::string> out;
        for (const auto& s : link->sent_lines())
            if (s.rfind("DUMP", 0) == 0) out.push_back(s);
        return out;
    }
    // Zero when the logs folder was never created, which the failure tests rely on.
    std::size_t files_in_logs() const {
        if (!fs::exists(logs())) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(logs()), fs::directory_iterator()));
    }
};

// The exact text of one progress event, with done and total as plain integers.
std::string progress(std::uint32_t done, std::uint32_t total) {
    return "progress {\"step\":\"download\",\"done\":" + std::to_string(done) + ",\"total\":" + std::to_string(total) +
           "}";
}

// 5000 records are fetched as 2048, 2048 and 904. Progress starts at 0 of 5000 and follows each
// chunk, and every read waits either 0 or 1.5 s.
TEST(DownloadLog, FetchesVerifiedChunksAndSavesANewLog) {
    Fixture f(test::records_of_flights(5000));
    const test::DiskCalls disk(f.dir.path());
    const auto summary = f.download();
    ASSERT_TRUE(summary.ok()) << summary.error();
    // The log is on the disk, under its name, before the download answers.
    const fs::path saved = f.logs() / summary->file;
    // The disk calls must show the log written through this process's temporary path and moved
    // under its final name; an empty answer means no step was out of place.
    EXPECT_EQ(disk.check_synced_save(temporary_path_for(saved, ::getpid()), saved), "");

    EXPECT_EQ(f.dumps(), (std::vector<std::string>{"DUMP 0 2048", "DUMP 2048 2048", "DUMP 4096 904"}));
    EXPECT_EQ(f.host->events(), (std::vector<std::string>{progress(0, 5000), progress(2048, 5000), progress(4096, 5000),
                                                          progress(5000, 5000)}));
    for (const auto timeout : f.link->timeouts()) EXPECT_TRUE(timeout == 0ms || timeout == 1500ms);
    EXPECT_TRUE(f.connected());

    // The summary names the saved file; the file reads back to the board's records.
    EXPECT_EQ(summary->records, 5000u);
    EXPECT_EQ(summary->serial, "51A0B0A2D00C0FFE");
    EXPECT_EQ(summary->firmware, "0.3.0");
    EXPECT_FALSE(summary->problem.has_value());
    // The name is built from the download time and the serial, and only the serial's first eight
    // characters appear in it.
    EXPECT_EQ(summary->file, log_file_name(summary->downloaded, "51A0B0A2D00C0FFE"));
    EXPECT_NE(summary->file.find(" 51A0B0A2.zeplog"), std::string::npos);
    auto log = read_log_file(saved);
    ASSERT_TRUE(log.ok()) << log.error();
    EXPECT_EQ(log->format, "tarnwick.skyvane.log");
    EXPECT_EQ(log->version, 1u);
    EXPECT_EQ(log->generator, "Skyvane 0.3.0");
    EXPECT_EQ(log->downloaded, summary->downloaded);
    EXPECT_EQ(log->board, test::test_ident());
    auto records = decode_record_text(log->records);
    ASSERT_TRUE(records.ok());
    EXPECT_EQ(*records, f.board.records);
    EXPECT_EQ(test::read_file(saved), serialize_log_file(*log));
    // Exactly one entry means no temporary file was left behind.
    EXPECT_EQ(f.files_in_logs(), 1u);
}

// One record is one DUMP, exactly 2048 needs no second one, and 2049 adds a DUMP of a single
// record.
TEST(DownloadLog, ChunkBoundaries) {
    struct Case {
        std::size_t total;
        std::vector<std::string> dumps;
        std::vector<std::uint32_t> done;
    };
    const Case cases[] = {
        {1, {"DUMP 0 1"}, {0, 1}},
        {2048, {"DUMP 0 2048"}, {0, 2048}},
        {2049, {"DUMP 0 2048", "DUMP 2048 1"}, {0, 2048, 2049}},
    };
    for (const auto& c : cases) {
        Fixture f(test::records_of_flights(c.total));
        ASSERT_TRUE(f.download().ok()) << c.total;
        EXPECT_EQ(f.dumps(), c.dumps) << c.total;
        std::vector<std::string> expected;
        for (const auto done : c.done) expected.push_back(progress(done, static_cast<std::uint32_t>(c.total)));
        EXPECT_EQ(f.host->events(), expected) << c.total;
    }
}

// With a zero count, progress 0 of 0 is still reported, but no DUMP goes out, nothing is created
// on the disk, and the connection stays.
TEST(DownloadLog, EmptyLogSendsNoDumpAndWritesNothing) {
    Fixture f({});
    const auto summary = f.download();
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error(),
              "The board's log is empty: nothing has been recorded since it was last erased. The board records "
              "while the ARM jumper is fitted.");
    EXPECT_EQ(f.host->events(), (std::vector<std::string>{progress(0, 0)}));
    EXPECT_TRUE(f.dumps().empty());
    EXPECT_TRUE(f.connected());
    EXPECT_FALSE(fs::exists(f.logs()));
}

// Without a connection the download fails before reporting any progress.
TEST(DownloadLog, NoBoardConnected) {
    test::TempDir dir;
    auto svc = make_service(dir.path(), std::nullopt);
    auto host = std::make_shared<test::RecordingHost>();
    const auto summary = download_log(*svc, svc->documents_dir, svc->product_label, ProgressSink(host));
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error(), "No board is connected.");
    EXPECT_TRUE(host->events().empty());
}

// items[0] is the chunk's header, so items[5] is its fifth record. Only the first try is damaged,
// so the same DUMP succeeds on the second, and the failed try adds no progress event.
TEST(DownloadLog, DamagedLineInTheFirstTryOnlyIsRetriedAndVerified) {
    Fixture f(test::records_of_flights(3000));
    f.board.answer = [](std::size_t first, std::size_t, int times, ScriptItems items) {
        if (first == 2048 && times == 1) items[5].text[10] = 'x';  // the fifth record line of the chunk
        return items;
    };
    const auto summary = f.download();
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_EQ(f.dumps(), (std::vector<std::string>{"DUMP 0 2048", "DUMP 2048 952", "DUMP 2048 952"}));
    EXPECT_EQ(f.host->events().size(), 3u);  // 0, 2048, 3000: the failed try reports nothing
    auto log = read_log_file(f.logs() / summary->file);
    ASSERT_TRUE(log.ok());
    EXPECT_EQ(*decode_record_text(log->records), f.board.records);
}

// Swapping one hex digit keeps the line decodable, so only the END checksum shows the fault and
// one retry follows.
TEST(DownloadLog, ARecordThatDecodesButDiffersIsCaughtByTheChecksum) {
    Fixture f(test::records_of_flights(100));
    f.board.answer = [](std::size_t, std::size_t, int times, ScriptItems items) {
        if (times == 1) items[7].text[5] = items[7].text[5] == '0' ? '1' : '0';  // still 32 hex digits
        return items;
    };
    const auto summary = f.download();
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_EQ(f.dumps().size(), 2u);
    EXPECT_EQ(*decode_record_text(read_log_file(f.logs() / summary->file)->records), f.board.records);
}

// The second chunk always closes with a wrong checksum. Three tries of it follow the good first
// chunk, and nothing is saved even though that first chunk was good.
TEST(DownloadLog, WrongChecksumThreeTimesFailsTheChunk) {
    Fixture f(test::records_of_flights(2500));
    f.board.answer = [](std::size_t first, std::size_t, int, ScriptItems items) {
        if (first == 2048) items.back().text = "END count=452 crc=00000000";
        return items;
    };
    const auto summary = f.download();
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error(), checksum_text);
    EXPECT_EQ(f.dumps(), (std::vector<std::string>{"DUMP 0 2048", "DUMP 2048 452", "DUMP 2048 452", "DUMP 2048 452"}));
    EXPECT_TRUE(f.connected());
    EXPECT_FALSE(fs::exists(f.logs()));
}

// The END fields may come in any order, and extra words are ignored. Leading zeros, a plus sign,
// upper case and an earlier bad crc field before a good one are all accepted. A wrong count, a
// missing field, an empty crc or a minus sign fail like a bad checksum.
TEST(DownloadLog, ClosingLineForms) {
    struct Case {
        std::string end;  // {crc} stands for the chunk's checksum in lower case
        bool accepted;
    };
    const Case cases[] = {
        {"END count=20 crc={crc}", true},
        {"END count=20 crc={CRC}", true},
        {"END count=20 crc=0000{crc}", true},
        {"END count=20 crc=+{crc}", true},
        {"END crc={crc} count=20", true},
        {"END count=20 crc=zz crc={crc}", true},
        {"END count=020 crc={crc} extra", true},
        {"END count=19 crc={crc}", false},
        {"END count=20", false},
        {"END count=20 crc=", false},
        {"END crc={crc}", false},
        {"END count=20 crc=-{crc}", false},
    };
    for (const auto& c : cases) {
        Fixture f(test::records_of_flights(20));
        // The CRC over all 20 records, written as eight hex digits.
        const std::string crc = test::hex8(test::reference_crc32(f.board.records, 0, 20));
        std::string upper = crc;
        for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        std::string end = c.end;
        if (auto at = end.find("{crc}"); at != std::string::npos) end.replace(at, 5, crc);
        if (auto at = end.find("{CRC}"); at != std::string::npos) end.replace(at, 5, upper);
        f.board.answer = [end](std::size_t, std::size_t, int, ScriptItems items) {
            items.back().text = end;
            return items;
        };
        const auto summary = f.download();
        EXPECT_EQ(summary.ok(), c.accepted) << end;
        if (!c.accepted) {
            EXPECT_EQ(summary.error(), checksum_text) << end;
        }
    }
}

// A header for a different part of the log fails the try. After three tries the error quotes that
// header, and the connection stays.
TEST(DownloadLog, DifferentPartOfTheLogIsTriedThreeTimes) {
    Fixture f(test::records_of_flights(2048));
    f.board.answer = [](std::size_t, std::size_t, int, ScriptItems items) {
        items.front().text = "DUMP first=0 count=100";
        return items;
    };
    const auto summary = f.download();
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error(),
              "The board sent a different part of the log than was asked for (DUMP first=0 count=100).");
    EXPECT_EQ(f.dumps().size(), 3u);
    EXPECT_TRUE(f.connected());
}

// ERR armed and ERR unknown on the second chunk end the download at once, so only two DUMPs go
// out. The connection stays and no log is saved.
TEST(DownloadLog, StopTextsAreNotRetried) {
    struct Case {
        const char* reply;
        const char* text;
    };
    const Case cases[] = {
        {"ERR armed", arm_text},
        {"ERR unknown", "The board's firmware does not know this command. Install newer firmware on the board."},
    };
    for (const auto& c : cases) {
        Fixture f(test::records_of_flights(3000));
        f.board.answer = [&c](std::size_t first, std::size_t, int, ScriptItems items) {
            return first == 2048 ? test::lines({c.reply}) : items;
        };
        const auto summary = f.download();
        ASSERT_FALSE(summary.ok());
        EXPECT_EQ(summary.error(), c.text);
        EXPECT_EQ(f.dumps(), (std::vector<std::string>{"DUMP 0 2048", "DUMP 2048 952"}));
        EXPECT_TRUE(f.connected());
        EXPECT_FALSE(fs::exists(f.logs()));
    }
}

// Any other ERR reply counts as a failed try: two ERR flash replies and a third, good answer still
// succeed.
TEST(DownloadLog, OtherErrorRepliesAreRetried) {
    Fixture f(test::records_of_flights(10));
    f.board.answer = [](std::size_t, std::size_t, int times, ScriptItems items) {
        return times < 3 ? test::lines({"ERR flash"}) : items;
    };
    ASSERT_TRUE(f.download().ok());
    EXPECT_EQ(f.dumps().size(), 3u);
}

// The second chunk stops after its header and 976 of its 1952 records, so all three tries fail and
// the connection closes.
TEST(DownloadLog, SilenceMidChunkClosesTheConnectionAndWritesNothing) {
    Fixture f(test::records_of_flights(4000));
    f.board.answer = [](std::size_t first, std::size_t count, int, ScriptItems items) {
        if (first == 2048) items.resize(1 + count / 2);  // the header and half the records
        return items;
    };
    const auto summary = f.download();
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error(), no_answer_while_sending);
    EXPECT_EQ(f.dumps(),
              (std::vector<std::string>{"DUMP 0 2048", "DUMP 2048 1952", "DUMP 2048 1952", "DUMP 2048 1952"}));
    EXPECT_FALSE(f.connected());
    EXPECT_FALSE(fs::exists(f.logs()));
    // The silent waits were the 1.5 s line waits.
    const auto timeouts = f.link->timeouts();
    // The 1.5 s waits are one for STATUS, then 1 + 2048 + 1 for the first chunk's header, records
    // and END. Each of the three failed tries adds 1 + 976 + 1: its header, the half of its
    // records that arrive, and the wait that gets nothing.
    EXPECT_EQ(std::count(timeouts.begin(), timeouts.end(), 1500ms),
              static_cast<long>(1 + 1 + 2048 + 1 + 3 * (1 + 976 + 1)));
}

// 10 records make an answer of 12 lines. Keeping 0 lines loses the header, keeping 3 stops among
// the records, and keeping 11 loses only the END. Each case names its own stage and closes the
// connection.
TEST(DownloadLog, SilenceAtEachStageNamesIt) {
    struct Case {
        std::size_t keep;  // lines of the answer sent before the silence
        const char* text;
    };
    const Case cases[] = {
        {0, "The board did not answer when asked for its log. Check the cable, then disconnect and connect again."},
        {3, no_answer_while_sending},
        {11, "The board did not answer at the end of its log. Check the cable, then disconnect and connect again."},
    };
    for (const auto& c : cases) {
        Fixture f(test::records_of_flights(10));
        f.board.answer = [&c](std::size_t, std::size_t, int, ScriptItems items) {
            items.resize(c.keep);
            return items;
        };
        const auto summary = f.download();
        ASSERT_FALSE(summary.ok());
        EXPECT_EQ(summary.error(), c.text);
        EXPECT_FALSE(f.connected());
    }
}

// After the damaged first try, the second DUMP is answered first by the rest of the old answer,
// then a stale END and an unrelated line, and only then by the new header. The download must skip
// everything before the new header.
TEST(DownloadLog, StaleLinesOfAFailedTryArePassedOver) {
    Fixture f(test::records_of_flights(300));
    f.board.answer = [&f](std::size_t first, std::size_t count, int times, ScriptItems items) {
        if (times == 1) {
            items[40].text = "R 00";  // damaged: the try fails, the rest of its answer stays queued
            return items;
        }
        // The board is still finishing the first answer when the second DUMP goes out: its
        // tail arrives after the drain, before the new header.
        ScriptItems late;
        for (std::size_t r = 250; r < count; ++r)
            late.push_back(ScriptItem::line("R " + test::hex_record(f.board.records[r])));
        late.push_back(
            ScriptItem::line("END count=300 crc=" + test::hex8(test::reference_crc32(f.board.records, first, count))));
        late.push_back(ScriptItem::line("# noise"));
        late.insert(late.end(), items.begin(), items.end());
        return late;
    };
    const auto summary = f.download();
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_EQ(f.dumps().size(), 2u);
    EXPECT_EQ(*decode_record_text(read_log_file(f.logs() / summary->file)->records), f.board.records);
}

// The noise is placed after the header and two records. 63 unrelated lines in front of an awaited
// line are passed over, while 64 fail the download and close the connection.
TEST(DownloadLog, SixtyFourLinesPerAwaitedLine) {
    for (const int noise : {63, 64}) {
        Fixture f(test::records_of_flights(5));
        f.board.answer = [noise](std::size_t, std::size_t, int, ScriptItems items) {
            ScriptItems out(items.begin(), items.begin() + 3);
            for (int i = 0; i < noise; ++i) out.push_back(ScriptItem::line("DEBUG " + std::to_string(i)));
            out.insert(out.end(), items.begin() + 3, items.end());
            return out;
        };
        const auto summary = f.download();
        if (noise == 63) {
            EXPECT_TRUE(summary.ok()) << summary.error();
        } else {
            ASSERT_FALSE(summary.ok());
            EXPECT_EQ(summary.error(),
                      "The board did not answer while sending its log in a way this program understands.");
            EXPECT_FALSE(f.connected());
        }
    }
}

// A silent STATUS closes the connection before any progress is reported. A reply that cannot be
// parsed is quoted in the error and keeps the connection.
TEST(DownloadLog, StatusFailures) {
    Fixture silent(test::records_of_flights(5));
    silent.link->respond = [](const std::string&, int) { return ScriptItems{}; };
    auto summary = silent.download();
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(
        summary.error(),
        "The board did not answer when asked for its status. Check the cable, then disconnect and connect again.");
    EXPECT_FALSE(silent.connected());
    EXPECT_TRUE(silent.host->events().empty());

    Fixture refused(test::records_of_flights(5));
    refused.link->respond = [](const std::string&, int) { return test::lines({"state=9 bat=1"}); };
    summary = refused.download();
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error(), "The board's reply to STATUS was not understood: state=9 bat=1");
    EXPECT_TRUE(refused.connected());
}

// A link failure in the middle of a chunk is retried three times, and its text is returned with
// the connection kept. A failure text starting "The board did not answer" also closes the
// connection.
TEST(DownloadLog, LinkFailuresAreRetriedAndOnlyTheBoardDidNotAnswerTextsClose) {
    Fixture gone(test::records_of_flights(5));
    gone.board.answer = [](std::size_t, std::size_t, int, ScriptItems items) {
        items.insert(items.begin() + 2, ScriptItem::failure("The simulated board is gone."));
        return items;
    };
    auto summary = gone.download();
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error(), "The simulated board is gone.");
    EXPECT_EQ(gone.dumps().size(), 3u);
    EXPECT_TRUE(gone.connected());

    Fixture unplugged(test::records_of_flights(5));
    const std::string stopped =
        "The board did not answer: COM7 stopped working (Input/output error (os error 5)). "
        "It may have been unplugged.";
    unplugged.board.answer = [&](std::size_t, std::size_t, int, ScriptItems items) {
        items.insert(items.begin() + 2, ScriptItem::failure(stopped));
        return items;
    };
    summary = unplugged.download();
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error(), stopped);
    EXPECT_FALSE(unplugged.connected());
}

// The download must not reserve room for a count that large. It still sends only its first DUMP of
// 2048 and stops at ERR armed.
TEST(DownloadLog, ACountBeyondAnyRealLogReservesOnlyWhatIsSensible) {
    Fixture f(test::records_of_flights(3));
    f.board.reported_total = 4294967295u;  // 64 GiB of records if believed
    f.board.answer = [](std::size_t, std::size_t, int, ScriptItems) { return test::lines({"ERR armed"}); };
    const auto summary = f.download();
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error(), arm_text);
    EXPECT_EQ(f.dumps(), (std::vector<std::string>{"DUMP 0 2048"}));
}

// Plain names and numbered name 2 are taken for every second from 2 s before to 30 s after now, so
// the download must take number 3 and leave the earlier file as it was.
TEST(DownloadLog, ANameTakenInTheSameSecondGetsTheNextNumber) {
    Fixture f(test::records_of_flights(50));
    // Whatever second the download lands in, its plain name is already taken by an earlier log.
    const auto now = std::chrono::system_clock::now();
    for (int s = -2; s <= 30; ++s) {
        const std::string name = log_file_name(utc_text(now + std::chrono::seconds(s)), "51A0B0A2D00C0FFE");
        test::write_file(f.logs() / name, "earlier");
        test::write_file(f.logs() / numbered_log_file_name(name, 2), "earlier too");
    }
    const auto summary = f.download();
    ASSERT_TRUE(summary.ok()) << summary.error();
    EXPECT_EQ(summary->file, numbered_log_file_name(log_file_name(summary->downloaded, "51A0B0A2D00C0FFE"), 3));
    EXPECT_EQ(test::read_file(f.logs() / log_file_name(summary->downloaded, "51A0B0A2D00C0FFE")), "earlier");
}

// A regular file sits where the Logs folder belongs. The save fails with the OS text, but that
// failure keeps the connection.
TEST(DownloadLog, SaveFailureKeepsTheConnection) {
    Fixture f(test::records_of_flights(50));
    test::write_file(board_folder(f.dir.path()) / "Logs", "a file where the folder belongs");
    const auto summary = f.download();
    ASSERT_FALSE(summary.ok());
    EXPECT_EQ(summary.error(), "Could not create " + f.logs().string() + ": Not a directory (os error 20)");
    EXPECT_TRUE(f.connected());
}

// Each possible temporary path is a FIFO, so opening it for writing blocks until the test opens it
// for reading. This holds the download inside its save while the test checks that it has already
// let go of the board.
TEST(DownloadLog, TheBoardIsLetGoBeforeTheFileIsWritten) {
    Fixture f(test::records_of_flights(10));
    // The temporary file of every name the download may choose is a FIFO: writing it blocks
    // until the test reads, which leaves the download stopped in the middle of its save.
    fs::create_directories(f.logs());
    const auto now = std::chrono::system_clock::now();
    std::vector<fs::path> fifos;
    // Covers 122 seconds of possible names, because the save's second is only known once the save
    // starts.
    for (int s = -1; s <= 120; ++s) {  // the save may come a while later on a busy machine
        const std::string name = log_file_name(utc_text(now + std::chrono::seconds(s)), "51A0B0A2D00C0FFE");
        fifos.push_back(temporary_path_for(f.logs() / name, ::getpid()));
        ASSERT_EQ(::mkfifo(fifos.back().c_str(), 0600), 0);
    }
    std::optional<Result<LogSummary>> result;
    std::atomic<bool> finished = false;
    std::thread download([&] {
        result = f.download();
        finished = true;
    });
    while (f.dumps().empty()) std::this_thread::sleep_for(1ms);

    bool lock_was_free = false;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!lock_was_free && std::chrono::steady_clock::now() < give_up) {
        std::unique_lock lock(f.svc->connection.mutex, std::try_to_lock);
        // A free connection mutex and an empty script queue together mean all talk with the board
        // is over while the save is still blocked.
        lock_was_free = lock.owns_lock() && f.link->queue_empty();
        if (!lock_was_free) std::this_thread::sleep_for(10ms);
    }
    // Let the save go on: open every FIFO for reading and take what is written.
    std::string written;
    std::vector<int> readers;
    // A non-blocking open for reading succeeds on a FIFO without a writer, which unblocks the
    // download's open of the one path it chose.
    for (const auto& fifo : fifos) readers.push_back(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    auto take = [&] {
        char buf[4096];
        for (const int fd : readers)
            while (true) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n <= 0) break;
                written.append(buf, static_cast<std::size_t>(n));
            }
    };
    // Drains the FIFOs for at most about 5 s, so the blocked writes can finish and the thread can
    // end.
    for (int spins = 0; spins < 5000 && !finished; ++spins) {
        take();
        std::this_thread::sleep_for(1ms);
    }
    download.join();
    take();
    for (const int fd : readers) ::close(fd);

    EXPECT_TRUE(lock_was_free);
    ASSERT_TRUE(result && result->ok());
    EXPECT_TRUE(f.connected());
    // What passed through the FIFO holds the log's records field, so the save really wrote the log
    // there.
    EXPECT_NE(written.find("\"records\":\""), std::string::npos);
}

}  // namespace
}  // namespace skyvane

/*
 * Exercises the log commands over a temporary documents folder. The areas covered are listing the
 * log library, removing leftover save temporaries, opening the folder with the system opener, and
 * downloading and erasing through a scripted board link. log_text builds valid log contents from
 * synthetic records, so tests can plant good, broken and oddly named files. Those files then check
 * list_library and logs_task, whose reply is the JSON array of the same summaries. Download and
 * erase are first prepared from JSON arguments and a service/host pair, then run, and their
 * progress is read back from a RecordingHost.
 */
#include "app/log_commands.hpp"

#include <gtest/gtest.h>

#include "logs/download.hpp"
#include "logs/library.hpp"
#include "logs/log_file.hpp"
#include "logs/log_fixtures.hpp"
#include "logs/opener_fixture.hpp"
#include "support/scripted_link.hpp"
#include "core/files.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Serializes a log whose records are the given raw records in hex form. The download timestamp is
// passed through so callers can vary it, and the other header fields are fixed test values.
std::string log_text(const std::vector<RawRecord>& records, const std::string& downloaded) {
    LogFile log{"tarnwick.skyvane.log", 1, "Skyvane 0.3.0", downloaded, test::test_ident(), {}};
    for (const auto& r : records) log.records += test::hex_record(r);
    return serialize_log_file(log);
}

TEST(LogsCommand, NewestNameFirstAndUnreadableFilesListedWithTheirProblem) {
    test::TempDir dir;
    const fs::path logs = logs_folder(dir.path());
    const auto records = test::flight_records({1000, 20, 2});
    // Seven readable logs whose names probe the ordering: two dates, a name with a space, a single
    // upper-case letter, and numbered copies (2), (9) and (10).
    for (const char* name : {"2024-05-01 123045 51A0B0A2.zeplog", "2024-05-02 080000 51A0B0A2.zeplog",
                             "2024-05-01 123045 51A0B0A2 (2).zeplog", "2024-05-01 123045 51A0B0A2 (10).zeplog",
                             "2024-05-01 123045 51A0B0A2 (9).zeplog", "log board.zeplog", "B.zeplog"})
        test::write_file(logs / name, log_text(records, "2024-05-01T12:30:45Z"));
    // The files below test what gets listed: an upper-case extension with bad contents, a folder
    // named like a log, a text file, and a temporary.
    test::write_file(logs / "x.ZEPLOG", "not json");
    fs::create_directories(logs / "y.zeplog");
    test::write_file(logs / "notes.txt", "not a log");
    test::write_file(logs / "z.zeplog.4242.tmp", "a temporary file");

    const auto summaries = list_library(dir.path());
    std::vector<std::string> names;
    for (const auto& s : summaries) names.push_back(s.file);
    // Names sort in descending byte order. Lower-case y and x sort above l, then B, then digits,
    // and the plain name comes before its copies because '.' is greater than ' '. Among the
    // copies, (9) comes before (2), which comes before (10), so they are not ordered numerically.
    // The extension match ignores case, and notes.txt and the temporary are left out.
    EXPECT_EQ(names, (std::vector<std::string>{
                         "y.zeplog", "x.ZEPLOG", "log board.zeplog", "B.zeplog", "2024-05-02 080000 51A0B0A2.zeplog",
                         "2024-05-01 123045 51A0B0A2.zeplog", "2024-05-01 123045 51A0B0A2 (9).zeplog",
                         "2024-05-01 123045 51A0B0A2 (2).zeplog", "2024-05-01 123045 51A0B0A2 (10).zeplog"}));

    // Both problem entries have empty or zero fields and no flights, so only problem tells them
    // apart from an empty log.
    for (std::size_t i : {0u, 1u}) {
        EXPECT_EQ(summaries[i].downloaded, "");
        EXPECT_EQ(summaries[i].serial, "");
        EXPECT_EQ(summaries[i].firmware, "");
        EXPECT_EQ(summaries[i].records, 0u);
        EXPECT_TRUE(summaries[i].flights.empty());
        ASSERT_TRUE(summaries[i].problem.has_value());
    }
    // rfind at position 0 checks only the prefix, because the OS message that follows varies.
    EXPECT_EQ(summaries[0].problem->rfind("Could not read " + (logs / "y.zeplog").string() + ": ", 0), 0u)
        << *summaries[0].problem;
    EXPECT_EQ(summaries[1].problem->rfind("This is not a ZEP log file: ", 0), 0u) << *summaries[1].problem;
    // log board.zeplog is the first good entry. Its count matches the planted records, and those
    // records form a single flight.
    EXPECT_EQ(summaries[2].records, records.size());
    EXPECT_EQ(summaries[2].flights.size(), 1u);
    EXPECT_FALSE(summaries[2].problem.has_value());

    // The reply is the array of the same summaries.
    const auto reply = logs_task(*make_service(dir.path(), std::nullopt));
    ASSERT_TRUE(reply.ok());
    std::string expected = "[";
    for (std::size_t i = 0; i < summaries.size(); ++i) expected += (i ? "," : "") + serialize_log_summary(summaries[i]);
    EXPECT_EQ(*reply, expected + "]");
}

TEST(LogsCommand, ANameThatIsNotUtf8IsListedWithReplacements) {
    test::TempDir dir;
    const fs::path logs = logs_folder(dir.path());
    test::write_file(logs / "caf\xE9 \xFF.zeplog", log_text(test::flight_records({1000, 20, 2}), "2024-05-01T12:30:45Z"));
    const auto reply = logs_task(*make_service(dir.path(), std::nullopt));
    ASSERT_TRUE(reply.ok()) << reply.error();
    const json listed = json::parse(*reply);  // throws on bytes that are not UTF-8
    ASSERT_EQ(listed.size(), 1u);
    // Each invalid byte becomes one U+FFFD, which is three bytes in UTF-8.
    EXPECT_EQ(listed[0]["file"], "caf\xEF\xBF\xBD \xEF\xBF\xBD.zeplog");
    // The same flight_records arguments as the first test yield these 21 records.
    EXPECT_EQ(listed[0]["records"], 21u);
    EXPECT_TRUE(listed[0]["problem"].is_null());
}

TEST(LogsCommand, TemporariesOfEndedSavesGoWhenTheLibraryIsListedOrSavedInto) {
    test::TempDir dir;
    const fs::path logs = logs_folder(dir.path());
    // A temporary tagged with the id of an ended process counts as abandoned and is removed. One
    // tagged with this process's id counts as still in use and is kept.
    const std::string dead = std::to_string(test::ended_process_id());
    const std::string stale = "2024-05-01 123045 51A0B0A2.zeplog." + dead + ".tmp";
    const std::string own = "2024-05-01 123045 51A0B0A2.zeplog." + std::to_string(::getpid()) + ".tmp";
    const auto records = test::flight_records({1000, 20, 2});
    test::write_file(logs / stale, "half a log");
    test::write_file(logs / own, "a save under way");
    test::write_file(logs / "a.zeplog", log_text(records, "2024-05-01T12:30:45Z"));
    test::write_file(logs / "notes.txt", "kept");
    // Listing removes only the stale temporary; the own temporary, the log and the unrelated text
    // file all stay.
    ASSERT_TRUE(logs_task(*make_service(dir.path(), std::nullopt)).ok());
    EXPECT_FALSE(fs::exists(logs / stale));
    EXPECT_TRUE(fs::exists(logs / own));
    EXPECT_TRUE(fs::exists(logs / "a.zeplog"));
    EXPECT_TRUE(fs::exists(logs / "notes.txt"));

    // A download's save clears them too.
    test::write_file(logs / stale, "half a log");
    auto state = std::make_shared<test::ScriptState>();
    // The scripted board answers STATUS with a line whose log= field holds the record count, and
    // answers anything else with a dump of all the records.
    state->respond = [&](const std::string& sent, int) -> test::ScriptItems {
        if (sent == "STATUS")
            return test::lines({"state=0 bat=7900 cap=0 cont=0 arm=0 log=" + std::to_string(records.size()) + "/100"});
        return test::lines(test::dump_answer(records, 0, records.size()));
    };
    auto svc = test::service_with_board(dir.path(), std::make_unique<test::ScriptedLink>(state));
    // The download runs with a null host and still succeeds, and its save removes the re-planted
    // stale temporary.
    ASSERT_TRUE(download_task(*svc, nullptr).ok());
    EXPECT_FALSE(fs::exists(logs / stale));
    EXPECT_TRUE(fs::exists(logs / own));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(logs)) ++entries;
    EXPECT_EQ(entries, 4u);  // a.zeplog, notes.txt, the new log, this process's own temporary
}

TEST(LogsCommand, NoLibraryIsAnEmptyListAndCreatesNothing) {
    test::TempDir dir;
    const auto svc = make_service(dir.path(), std::nullopt);
    // fs::is_empty shows that listing did not create the logs folder or any of its parents.
    EXPECT_EQ(*logs_task(*svc), "[]");
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // A plain file where the Logs folder should be is also listed as empty, not reported as an
    // error.
    test::write_file(board_folder(dir.path()) / "Logs", "a file, not a folder");
    EXPECT_EQ(*logs_task(*svc), "[]");
}

TEST(OpenFolderCommand, CreatesTheFolderAndShowsIt) {
    test::TempDir dir;
    test::RecordingOpener opener(dir.path() / "opener");
    const fs::path documents = dir.path() / "Documents";
    fs::create_directories(documents);
    const auto reply = open_folder_task(*make_service(documents, std::nullopt));
    ASSERT_TRUE(reply.ok()) << reply.error();
    // Success replies with JSON null.
    EXPECT_EQ(*reply, "null");
    // The folder and its parents are created first, and then the opener receives that exact path.
    EXPECT_TRUE(fs::is_directory(documents / "Tarnwick" / "ZEP" / "Logs"));
    EXPECT_EQ(opener.arguments(), (documents / "Tarnwick" / "ZEP" / "Logs").string() + "\n");
}

TEST(OpenFolderCommand, AFileInTheWayStartsNothing) {
    test::TempDir dir;
    test::RecordingOpener opener(dir.path() / "opener");
    const fs::path documents = dir.path() / "Documents";
    test::write_file(board_folder(documents) / "Logs", "a file named Logs");
    const auto reply = open_folder_task(*make_service(documents, std::nullopt));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error().rfind("Could not create " + logs_folder(documents).string() + ": ", 0), 0u)
        << reply.error();
    // The 300 ms wait gives a wrongly started opener time to show up; an empty result means none
    // ran.
    EXPECT_EQ(opener.arguments(std::chrono::milliseconds(300)), "");
}

TEST(OpenFolderCommand, MissingOpenerNamesTheSystemErrorAndLeavesTheFolder) {
    test::TempDir dir;
    test::RecordingOpener opener(dir.path() / "opener");
    // With xdg-open removed from the only PATH entry, starting the opener fails with ENOENT. The
    // error text adds the OS message and code.
    fs::remove(opener.bin() / "xdg-open");
    ::setenv("PATH", opener.bin().c_str(), 1);
    const auto reply = open_folder_task(*make_service(dir.path(), std::nullopt));
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "Could not open it: No such file or directory (os error 2)");
    // The folder is created before the opener is tried, so it remains after the failure.
    EXPECT_TRUE(fs::is_directory(logs_folder(dir.path())));
}

TEST(LogCommandTable, TheSixCommandsRunOnThePool) {
    for (const char* name : {"download", "erase", "logs", "flight", "export_csv", "open_folder"}) {
        const CommandEntry* entry = find_command(name);
        ASSERT_NE(entry, nullptr) << name;
        // Each of these six is marked to run on the pool, unlike app_version, which is answered in
        // place.
        EXPECT_EQ(entry->runs_on, RunsOn::pool) << name;
    }
}

TEST(DownloadCommand, RepliesWithTheSummaryAfterItsProgress) {
    test::TempDir dir;
    auto state = std::make_shared<test::ScriptState>();
    const auto records = test::flight_records({1000, 30, 2});
    state->respond = [&](const std::string& sent, int) -> test::ScriptItems {
        if (sent == "STATUS")
            return test::lines({"state=0 bat=7900 cap=0 cont=0 arm=0 log=" + std::to_string(records.size()) + "/100"});
        return test::lines(test::dump_answer(records, 0, records.size()));
    };
    auto svc = test::service_with_board(dir.path(), std::make_unique<test::ScriptedLink>(state));
    auto host = std::make_shared<test::RecordingHost>();
    // Preparing returns a result holding the task, and the download itself happens only when that
    // task is called.
    const auto prepared = prepare_download(json::object(), {svc, host});
    ASSERT_TRUE(prepared.ok());
    const auto reply = (*prepared)();
    ASSERT_TRUE(reply.ok()) << reply.error();
    const json summary = json::parse(*reply);
    EXPECT_EQ(summary["records"], records.size());
    EXPECT_EQ(summary["flights"].size(), 1u);
    EXPECT_TRUE(summary["problem"].is_null());
    // The download sends two progress events to the host.
    EXPECT_EQ(host->events().size(), 2u);

    // erase answers null, with the board's progress.
    state->respond = [](const std::string&, int) { return test::lines({"ERASE 1/2", "ERASE 2/2", "OK"}); };
    const auto erased = (*prepare_erase(json::object(), {svc, host}))();
    ASSERT_TRUE(erased.ok());
    EXPECT_EQ(*erased, "null");
    EXPECT_EQ(host->events().back(), "progress {\"step\":\"erase\",\"done\":2,\"total\":2}");
}

}  // namespace
}  // namespace skyvane

/*
 * Tests the start-up path: the exact text of the presence file and how it is saved into the
 * documents folder, the retries when opening a window, the order of work and the failures of the
 * setup hook, the exit statuses and stop messages of run, and the separate thread that builds the
 * application context. FakeShellApp stands in for the shell's app handle and logs every manage,
 * window and pause request, so a test can compare the whole sequence at once. FakeDesktopShell
 * wraps one and calls the setup hook straight away. Both fakes start with unresolvable documents
 * and data folders, so each test sets only the paths it needs.
 */
#include "app/startup.hpp"

#include <unistd.h>

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <sstream>
#include <thread>
#include <vector>

#include "core/files.hpp"
#include "support/disk_calls.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

// A desktop shell's side of the setup hook, recording what the hook asks of it.
class FakeShellApp final : public ShellApp {
public:
    // Both paths start as failures carrying "unknown path", and that is the error text tests
    // expect whenever a path is left unset.
    Result<std::filesystem::path> documents = fail("unknown path");
    Result<std::filesystem::path> data_dir = fail("unknown path");
    int failing_attempts = 0;  // the first N window attempts fail

    std::vector<std::string> log;  // "manage", "window <data dir or default>", "pause <ms>"
    std::shared_ptr<Service> managed;

    Result<std::filesystem::path> documents_dir() override { return documents; }
    Result<std::filesystem::path> app_local_data_dir() override { return data_dir; }
    void manage(std::shared_ptr<Service> svc) override {
        log.push_back("manage");
        managed = std::move(svc);
    }
    // Checks the title of every record it is given and logs the data folder the window would use.
    // It fails while the running attempt count is at most failing_attempts: with 4, calls 1 to 4
    // fail and call 5 succeeds.
    Outcome build_window(const WindowRecord& record) override {
        EXPECT_EQ(record.title, "Skyvane - Zepwatch");
        log.push_back("window " + (record.data_directory ? record.data_directory->string() : std::string("default")));
        ++attempts;
        if (attempts <= failing_attempts) return fail("attempt " + std::to_string(attempts) + " failed");
        return {};
    }
    void pause(std::chrono::milliseconds length) override { log.push_back("pause " + std::to_string(length.count())); }

    // Counts every build_window call for the fake's whole life, so tests can prove how many
    // windows were tried, including none.
    int attempts = 0;
};

// Pins the exact bytes: keys in sorted order, a two-space indent, a trailing newline, and the
// given timestamp as the only value that varies.
TEST(Startup, PresenceFileTextHasNineLinesInItsLayout) {
    EXPECT_EQ(presence_file_text("2024-05-01T12:30:45Z"),
              "{\n"
              "  \"accepts\": [],\n"
              "  \"app\": \"Skyvane\",\n"
              "  \"app_version\": \"0.3.0\",\n"
              "  \"deep_link_scheme\": null,\n"
              "  \"format\": \"tarnwick.app\",\n"
              "  \"version\": 1,\n"
              "  \"written_utc\": \"2024-05-01T12:30:45Z\"\n"
              "}\n");
}

// The target is first filled with 4000 bytes, so a write that only overwrote its start would leave
// a longer file. DiskCalls then checks that the save went through a temporary file named with this
// process id, was synced, and was then moved over the target.
TEST(Startup, PresenceFileReplacesTheOldOneWhole) {
    test::TempDir documents;
    const auto path = presence_file_path(documents.path());
    EXPECT_EQ(path, documents.path() / "Tarnwick" / "Apps" / "Skyvane.json");
    test::write_file(path, std::string(4000, 'x'));
    const test::DiskCalls disk(documents.path());
    ASSERT_TRUE(write_presence_file(documents.path()).ok());
    EXPECT_EQ(disk.check_synced_save(temporary_path_for(path, ::getpid()), path), "");
    const std::string text = test::read_file(path);
    // The size matches the reference text for any timestamp of the same length, and everything
    // before the timestamp key must match byte for byte.
    ASSERT_EQ(text.size(), presence_file_text("2024-05-01T12:30:45Z").size());
    EXPECT_EQ(text.substr(0, text.find("\"written_utc\"")),
              presence_file_text("x").substr(0, presence_file_text("x").find("\"written_utc\"")));
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // Exactly one entry in the Apps folder shows that the temporary file did not stay behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

struct AttemptCase {
    int failing;
    bool data_dir_known;
    std::vector<std::string> expected_log;
    std::string expected_error;  // empty: success
};

// Each case gives how many leading attempts fail, whether the app data folder resolves, and the
// full expected log. Attempts one to four use the default data folder. Attempts five to seven use
// webview-1 to webview-3 under the data folder, with a 600 ms pause before each retry. After seven
// failures the last attempt's error is returned. If the data folder cannot be resolved, the run
// ends with that folder's error after the fourth failure.
TEST(Startup, WindowAttemptsWithOwnDataFoldersFromTheFifth) {
    const std::string p = "pause 600";
    const std::string d = "/data/com.tarnwick.skyvane/";
    const AttemptCase cases[] = {
        {0, true, {"window default"}, ""},
        {1, true, {"window default", p, "window default"}, ""},
        {4, true, {"window default", p, "window default", p, "window default", p, "window default", p,
                   "window " + d + "webview-1"}, ""},
        {6, true, {"window default", p, "window default", p, "window default", p, "window default", p,
                   "window " + d + "webview-1", p, "window " + d + "webview-2", p, "window " + d + "webview-3"}, ""},
        {7, true, {"window default", p, "window default", p, "window default", p, "window default", p,
                   "window " + d + "webview-1", p, "window " + d + "webview-2", p, "window " + d + "webview-3"},
         "attempt 7 failed"},
        {4, false, {"window default", p, "window default", p, "window default", p, "window default", p},
         "unknown path"},
    };
    for (const auto& c : cases) {
        FakeShellApp app;
        app.failing_attempts = c.failing;
        if (c.data_dir_known) app.data_dir = std::filesystem::path("/data/com.tarnwick.skyvane");
        // Uses the first window record of the built-in configuration, whose title FakeShellApp
        // checks.
        const Outcome opened = open_main_window(app, built_in_config().windows.front());
        EXPECT_EQ(app.log, c.expected_log) << "failing " << c.failing;
        EXPECT_EQ(opened.ok() ? std::string() : opened.error(), c.expected_error) << "failing " << c.failing;
    }
}

// Four failures force a fifth attempt, so the last log entry must be a window in webview-1 under
// the data folder.
TEST(Startup, SetupHookStoresTheServiceBeforeTheWindowAndThenWritesThePresenceFile) {
    test::TempDir documents;
    FakeShellApp app;
    app.documents = documents.path();
    app.data_dir = documents.path() / "data";
    app.failing_attempts = 4;
    std::ostringstream err;
    ASSERT_TRUE(setup_hook(app, built_in_config(), err).ok());
    ASSERT_GE(app.log.size(), 2u);
    // The service must be handed to the shell before the first window attempt.
    EXPECT_EQ(app.log.front(), "manage");
    EXPECT_EQ(app.log.back(), "window " + (documents.path() / "data" / "webview-1").string());
    ASSERT_TRUE(app.managed);
    EXPECT_EQ(app.managed->documents_dir, documents.path());
    EXPECT_EQ(app.managed->product_label, "Skyvane 0.3.0");
    ASSERT_TRUE(app.managed->firmware_site.has_value());
    EXPECT_EQ(app.managed->firmware_site->list_url, "https://tarnwick.com/zep/firmware.json");
    // The firmware key must equal the one updater_pubkey reads from the same built-in
    // configuration.
    EXPECT_EQ(app.managed->firmware_site->public_key, updater_pubkey(built_in_config()).value());
    EXPECT_TRUE(std::filesystem::exists(presence_file_path(documents.path())));
    EXPECT_EQ(err.str(), "");
}

// Staging folders sit beside the running executable, here the test binary's folder. One is named
// with a process id that has ended and one with the parent process id, which is alive while the
// test runs. Only the first is removed.
TEST(Startup, SetupHookRemovesUpdateStagingOfEndedProcessesBesideTheExecutable) {
    const std::filesystem::path home = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    const std::filesystem::path ended =
        home / (".skyvane-update-" + std::to_string(test::ended_process_id()) + "-St4rtA");
    const std::filesystem::path running = home / (".skyvane-update-" + std::to_string(::getppid()) + "-St4rtB");
    test::write_file(ended / "package", "left by a killed install");
    test::write_file(running / "package", "being received");
    test::TempDir documents;
    FakeShellApp app;
    app.documents = documents.path();
    std::ostringstream err;
    ASSERT_TRUE(setup_hook(app, built_in_config(), err).ok());
    EXPECT_FALSE(std::filesystem::exists(ended));
    EXPECT_TRUE(std::filesystem::exists(running / "package"));
    // Both are removed by hand because they sit beside the test binary, not in a temporary folder.
    std::filesystem::remove_all(running);
    std::filesystem::remove_all(ended);
}

TEST(Startup, SetupHookFailures) {
    test::TempDir documents;
    {  // Documents not resolvable: nothing else happens.
        FakeShellApp app;
        std::ostringstream err;
        const Outcome r = setup_hook(app, built_in_config(), err);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "unknown path");
        EXPECT_TRUE(app.log.empty());
    }
    {  // Every window attempt fails: no presence file.
        FakeShellApp app;
        app.documents = documents.path();
        app.data_dir = documents.path() / "data";
        // Seven failures use up every attempt, so setup fails before the presence file's folder is
        // ever created.
        app.failing_attempts = 7;
        std::ostringstream err;
        const Outcome r = setup_hook(app, built_in_config(), err);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error(), "attempt 7 failed");
        EXPECT_EQ(app.attempts, 7);
        EXPECT_FALSE(std::filesystem::exists(documents.path() / "Tarnwick"));
    }
    {  // No window record in the configuration.
        FakeShellApp app;
        app.documents = documents.path();
        AppConfig config = built_in_config();
        // An empty window list makes setup fail before any window is attempted.
        config.windows.clear();
        std::ostringstream err;
        const Outcome r = setup_hook(app, config, err);
        ASSERT_FALSE(r.ok());
        EXPECT_NE(r.error().find("window"), std::string::npos);
        EXPECT_EQ(app.attempts, 0);
    }
}

TEST(Startup, PresenceFileFailureIsOneLineAndStartUpGoesOn) {
    test::TempDir documents;
    // A regular file where the Apps folder belongs makes the presence-file write fail with "Not a
    // directory". The hook reports this as one line on err and still succeeds, after a single
    // window attempt.
    test::write_file(documents.path() / "Tarnwick" / "Apps", "a file where the folder belongs");
    FakeShellApp app;
    app.documents = documents.path();
    std::ostringstream err;
    ASSERT_TRUE(setup_hook(app, built_in_config(), err).ok());
    const std::string apps = (documents.path() / "Tarnwick" / "Apps").string();
    EXPECT_EQ(err.str(), "Could not write the presence file: Could not create " + apps + ": Not a directory (os error 20)\n");
    EXPECT_EQ(app.attempts, 1);
}

// A desktop shell that calls the hook at once and ends as told.
class FakeDesktopShell final : public DesktopShell {
public:
    FakeShellApp app;
    Outcome own_result;
    bool ran = false;
    // Calls the hook at once with its own app, drops the hook's outcome, and returns own_result as
    // the shell's own result. Any setup-failure message below therefore comes from run's handling.
    Outcome run(const AppContext& context, const SetupHook& setup) override {
        ran = true;
        EXPECT_EQ(context.config.identity.identifier, "com.tarnwick.skyvane");
        (void)setup(app);
        return own_result;
    }
};

// The exit status is 0 on success and 101 for every failure shown: documents that cannot be
// resolved, a data folder that cannot be resolved after four failed windows, the shell's own
// error, and a context builder that throws. In that last case the shell never runs.
TEST(Startup, ExitStatusesAndStopMessages) {
    test::TempDir documents;
    {
        FakeDesktopShell shell;
        shell.app.documents = documents.path();
        std::ostringstream err;
        EXPECT_EQ(run(shell, embedded_page_files(), err), 0);
        EXPECT_EQ(err.str(), "");
    }
    {
        FakeDesktopShell shell;
        std::ostringstream err;
        EXPECT_EQ(run(shell, embedded_page_files(), err), 101);
        EXPECT_EQ(err.str(), "Failed to setup app: error encountered during setup hook: unknown path\n");
    }
    {
        FakeDesktopShell shell;
        shell.app.documents = documents.path();
        shell.app.data_dir = fail("unknown path");
        shell.app.failing_attempts = 4;
        std::ostringstream err;
        EXPECT_EQ(run(shell, embedded_page_files(), err), 101);
        EXPECT_EQ(err.str(), "Failed to setup app: error encountered during setup hook: unknown path\n");
    }
    {
        FakeDesktopShell shell;
        shell.app.documents = documents.path();
        shell.own_result = fail("cannot open display :99");
        std::ostringstream err;
        EXPECT_EQ(run(shell, embedded_page_files(), err), 101);
        EXPECT_EQ(err.str(), "error while running Skyvane: cannot open display :99\n");
    }
    {
        FakeDesktopShell shell;
        std::ostringstream err;
        EXPECT_EQ(run(shell, []() -> AppContext { throw std::runtime_error("out of memory"); }, err), 101);
        EXPECT_EQ(err.str(), "The generated application context failed during its creation.\n");
        EXPECT_FALSE(shell.ran);
    }
}

TEST(Startup, ContextIsBuiltOnItsOwnThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    std::thread::id builder_thread;
    char name[32] = {};
    // The callback inspects its own thread from inside the builder: the stack size from its
    // pthread attributes, its name, and its id, which is compared with the test thread's.
    const auto context = build_context_on_startup_thread([&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
        pthread_getname_np(pthread_self(), name, sizeof name);
        builder_thread = std::this_thread::get_id();
        return build_app_context(embedded_page_files());
    });
    ASSERT_TRUE(context.ok()) << context.error();
    EXPECT_GE(stack, std::size_t{8} * 1024 * 1024);
    EXPECT_NE(builder_thread, std::this_thread::get_id());
    EXPECT_STREQ(name, "context-builder");
    // The context refers to the very same page file set, compared by address.
    EXPECT_EQ(context->pages, &embedded_page_files());
    // Only the start of the content policy is pinned, so more directives may follow it.
    EXPECT_EQ(context->page_policy.rfind("default-src 'self'; style-src 'self' 'unsafe-inline'; "
                                         "img-src 'self' data: blob:; connect-src 'none'",
                                         0),
              0u)
        << context->page_policy;
    // A window icon is present exactly when the page files hold /logo.png.
    EXPECT_EQ(context->window_icon_png.has_value(), find_page_file(embedded_page_files(), "/logo.png") != nullptr);
}

}  // namespace
}  // namespace skyvane

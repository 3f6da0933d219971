/*
 * Drives the check_update and install_update commands end to end against a local HTTPS server. The
 * server serves a temporary site folder, and packages are signed with a test release key; all
 * three are shared by the suite. Each test gets fresh documents and install folders, plus an
 * executable copy named like the test binary that holds the old-copy script. publish_package and
 * publish_feed put a signed package and a feed on the site, and call dispatches a command and
 * blocks until it is answered. A RecordingHost records progress events, restarts and what stood in
 * the install folder at each restart, and expect_untouched asserts that none of it changed.
 */
#include "app/update_commands.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <mutex>

#include "firmware/https_server.hpp"
#include "support/recording_host.hpp"
#include "firmware/update_feed.hpp"
#include "firmware/update_fixtures.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::closed_port;
using test::SilentListener;

using UpdateHost = test::RecordingHost;

// resolved is true when the command succeeded. value is the answer's JSON text either way, so
// refusals are compared as quoted strings.
struct Answer {
    bool resolved = false;
    std::string value;  // the JSON value the call was answered with
};

class UpdateCommands : public ::testing::Test {
protected:
    // Built once for the whole suite and freed in TearDownTestSuite in reverse order, since the
    // server is given the site folder's path.
    static void SetUpTestSuite() {
        key_ = new test::ReleaseKey();
        site_ = new test::TempDir();
        server_ = new test::HttpsServer(site_->path());
    }
    static void TearDownTestSuite() {
        delete server_;
        delete site_;
        delete key_;
    }

    void SetUp() override {
        // Recreated for every test with the old script and owner-only permissions (0700), so a
        // successful install can be checked to leave 0755.
        executable_ = install_.path() / fs::read_symlink("/proc/self/exe").filename();
        test::write_file(executable_, old_copy_);
        fs::permissions(executable_, fs::perms::owner_all);
    }

    // Puts `bytes` on the site at /packages/NAME and gives its signature.
    static std::string publish_package(const std::string& name, const std::string& bytes) {
        const fs::path file = site_->path() / "packages" / name;
        test::write_file(file, bytes);
        return key_->sign(file);
    }
    // The feed offers `version`, its package at `package_path` (with any query) with `signature`.
    static void publish_feed(const std::string& version, const std::string& package_path, const std::string& signature,
                             const std::string& notes = "Faster charts.") {
        // The feed entry is keyed by this platform's key and points at the server's address for
        // the package path.
        test::write_file(site_->path() / "skyvane" / "latest.json",
                         test::update_feed_json(version, notes, std::string(this_platform_key()),
                                                server_->url(package_path), signature));
    }

    // An empty feed_url means the site's latest.json. extra_ca_file lets the client accept the
    // test server's certificate, and install_dir points updates at this test's folder.
    std::shared_ptr<Service> service(const std::string& feed_url = "") const {
        auto svc = make_service(documents_.path(), key_->public_key_text());
        svc->network.extra_ca_file = server_->ca_file();
        svc->updates.feed_url = feed_url.empty() ? server_->url("/skyvane/latest.json") : feed_url;
        svc->updates.install_dir = install_.path();
        return svc;
    }

    // A null svc means a fresh default service(). The answer lambda captures the local promise by
    // reference, which holds only because call waits on it before returning. A second answer would
    // make set_value throw.
    Answer call(const std::string& command, std::shared_ptr<Service> svc = nullptr) {
        Backend backend{svc ? svc : service(), host_, &runtime_};
        std::promise<Answer> answered;
        CommandCall c;
        c.name = command;
        c.args = nlohmann::json::object();
        c.answer = [&answered](bool resolved, std::string json) { answered.set_value(Answer{resolved, json}); };
        EXPECT_TRUE(command_dispatch(backend, c));
        return answered.get_future().get();
    }

    // The rejection of an install whose package was put in place and restarted (by the test host).
    static std::string installed_answer(const std::string& version) {
        return "\"Skyvane " + version +
               " is installed, but it could not be started: a test host does not restart. Start Skyvane again to "
               "use it.\"";
    }

    // Every entry except the executable counts, so staging folders and temporary files left by an
    // install show up here.
    std::vector<fs::path> leftovers() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(install_.path()))
            if (entry.path() != executable_) found.push_back(entry.path());
        return found;
    }

    void expect_untouched() const {
        EXPECT_EQ(test::read_file(executable_), old_copy_);
        EXPECT_TRUE(leftovers().empty());
        EXPECT_TRUE(host_->restarts().empty());
    }

    static test::ReleaseKey* key_;
    static test::TempDir* site_;
    static test::HttpsServer* server_;

    const std::string old_copy_ = test::script_executable("old copy");
    test::TempDir documents_;
    test::TempDir install_;
    fs::path executable_;
    // Tests may swap in a fresh host, and call reads host_ each time it builds a Backend.
    std::shared_ptr<UpdateHost> host_ = std::make_shared<UpdateHost>();
    // Two workers let two task commands run at once, which InstallsRunOneAtATime relies on.
    TaskRuntime runtime_{2};
};
test::ReleaseKey* UpdateCommands::key_ = nullptr;
test::TempDir* UpdateCommands::site_ = nullptr;
test::HttpsServer* UpdateCommands::server_ = nullptr;

TEST_F(UpdateCommands, BothRunOnTheTaskWorkers) {
    // Both commands must be registered and marked to run on the task workers.
    for (const char* name : {"check_update", "install_update"}) {
        const CommandEntry* entry = find_command(name);
        ASSERT_NE(entry, nullptr) << name;
        EXPECT_EQ(entry->runs_on, RunsOn::task) << name;
    }
}

TEST_F(UpdateCommands, NothingNewerIsNullForTheCheckAndARefusalForTheInstall) {
    const std::string signature = publish_package("same", test::script_executable("same version"));
    // A version equal to the current 0.3.0, an older one and a pre-release of it all count as not
    // newer, since a pre-release ranks below its release.
    for (const char* version : {"0.3.0", "0.2.9", "0.3.0-rc.2"}) {
        publish_feed(version, "/packages/same", signature);
        const Answer check = call("check_update");
        EXPECT_TRUE(check.resolved) << version;
        EXPECT_EQ(check.value, "null") << version;
        const Answer install = call("install_update");
        EXPECT_FALSE(install.resolved) << version;
        EXPECT_EQ(install.value, "\"This copy is already up to date.\"") << version;
    }
    // Neither command emits progress events when nothing newer is offered.
    EXPECT_TRUE(host_->events().empty());
    expect_untouched();
}

TEST_F(UpdateCommands, ANewerVersionIsOfferedWithItsNotes) {
    const std::string signature = publish_package("offered", test::script_executable("new version"));
    // The notes are written as JSON escapes in the feed. The answer must therefore carry a real
    // newline and real quotes, escaped again in its own JSON.
    publish_feed("0.4.0", "/packages/offered", signature, "Faster charts.\\nA \\\"quoted\\\" word.");
    const Answer check = call("check_update");
    EXPECT_TRUE(check.resolved);
    EXPECT_EQ(check.value, R"({"version":"0.4.0","current":"0.3.0","notes":"Faster charts.\nA \"quoted\" word."})");

    // A pre-release of a higher major version is still newer, and empty notes stay an empty
    // string.
    publish_feed("1.0.0-beta.1", "/packages/offered", signature, "");
    EXPECT_EQ(call("check_update").value, R"({"version":"1.0.0-beta.1","current":"0.3.0","notes":""})");
    expect_untouched();  // a check installs nothing
}

TEST_F(UpdateCommands, AnInstallReportsEachPieceAndReplacesTheExecutableWhole) {
    const std::string package = test::script_executable("new version", 1000);
    ASSERT_EQ(package.size(), 1000u);
    // The 1000-byte package arrives in pieces of 400, 400 and 200 bytes, so progress is the
    // running share: 400/1000 gives 40, 800/1000 gives 80, then 100.
    publish_feed("0.4.0", "/packages/pieces?pieces=400,400,200", publish_package("pieces", package));
    struct stat before {};
    ASSERT_EQ(::stat(executable_.c_str(), &before), 0);

    const Answer install = call("install_update");
    // The install is refused only because the test host cannot restart; the new file is already in
    // place by then.
    EXPECT_FALSE(install.resolved);
    EXPECT_EQ(install.value, installed_answer("0.4.0"));
    EXPECT_EQ(host_->events(),
              (std::vector<std::string>{"update-progress 40", "update-progress 80", "update-progress 100"}));
    EXPECT_EQ(host_->restarts(), std::vector<fs::path>{executable_});
    // The process is replaced before anything could be cleaned up afterwards: the staging
    // folder must already be gone.
    EXPECT_EQ(host_->folder_at_restart(), std::vector<fs::path>{executable_});
    EXPECT_EQ(test::read_file(executable_), package);
    struct stat after {};
    ASSERT_EQ(::stat(executable_.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // renamed in whole, not rewritten in place
    // The new executable ends up as rwxr-xr-x, whatever the old copy's 0700 was.
    EXPECT_EQ(after.st_mode & 0777, 0755u);
    EXPECT_TRUE(leftovers().empty());
}

// The length query sets the body length the server announces. none, 1k, abc and -1000 give no
// usable length, so no progress events are sent, yet the body is still read to its end and
// installed.
TEST_F(UpdateCommands, WithoutAUsableLengthThereAreNoEvents) {
    const std::string package = test::script_executable("new version", 1000);
    const std::string signature = publish_package("lengths", package);
    struct Case {
        const char* query;
        bool installs;
    };
    // A length that is not a number announces nothing: the body runs to the end of the answer.
    const Case cases[] = {{"?length=none&pieces=400,600", true},
                          {"?length=0", false},
                          {"?length=1k", true},
                          {"?length=abc&pieces=400,600", true},
                          {"?length=-1000", true}};
    for (const Case& c : cases) {
        // Each case starts from the old copy and a fresh host, so events and restarts from earlier
        // cases do not count.
        test::write_file(executable_, old_copy_);
        auto host = std::make_shared<UpdateHost>();
        host_ = host;
        publish_feed("0.4.0", std::string("/packages/lengths") + c.query, signature);
        const Answer install = call("install_update");
        EXPECT_TRUE(host->events().empty()) << c.query;
        if (c.installs) {
            EXPECT_EQ(install.value, installed_answer("0.4.0")) << c.query;
            EXPECT_EQ(test::read_file(executable_), package) << c.query;
        } else {
            EXPECT_FALSE(install.resolved) << c.query;
            EXPECT_EQ(install.value.rfind("\"The update could not be installed: ", 0), 0u) << install.value;
            expect_untouched();
        }
    }
    // A length of 0 announces an empty body, which is no signed package.
    publish_feed("0.4.0", "/packages/lengths?length=0", signature);
    EXPECT_EQ(call("install_update").value,
              "\"The update could not be installed: the package from localhost did not pass its signature check (the "
              "signature does not match the file). It is not installed.\"");
}

TEST_F(UpdateCommands, AnExecutableReplacedDuringTheDownloadIsLeftAsItIs) {
    publish_feed("0.4.0", "/packages/replaced?pieces=400,400,200",
                 publish_package("replaced", test::script_executable("new version", 1000)));
    // Another install puts its own copy in place while this one downloads.
    const std::string theirs = test::script_executable("their copy");
    // On the first progress event another copy is renamed over the executable. Later events find
    // that copy already there and do nothing, so the install must notice the change at its end and
    // leave the file alone.
    host_->on_event = [&] {
        if (test::read_file(executable_) == theirs) return;
        test::write_file(install_.path() / "their-copy", theirs);
        fs::rename(install_.path() / "their-copy", executable_);
    };
    const Answer install = call("install_update");
    EXPECT_FALSE(install.resolved);
    EXPECT_EQ(install.value, "\"The update could not be installed: " + executable_.string() +
                                " was changed by something else while the new version was downloaded, so it is left "
                                "as it is. Start Skyvane again, then update.\"");
    EXPECT_EQ(test::read_file(executable_), theirs);
    EXPECT_TRUE(leftovers().empty());
    EXPECT_TRUE(host_->restarts().empty());
}

TEST_F(UpdateCommands, InstallsRunOneAtATime) {
    const std::string package = test::script_executable("new version", 1000);
    publish_feed("0.4.0", "/packages/turns?pieces=200,200,200,200,200", publish_package("turns", package));
    // While a package is received, its staging folder is the only one beside the executable.
    std::mutex mutex;
    std::size_t most_folders = 0;
    host_->on_event = [&] {
        const std::size_t folders = leftovers().size();
        std::lock_guard lock(mutex);
        most_folders = std::max(most_folders, folders);
    };
    // Both installs share one service and backend and are dispatched before either answer is
    // awaited, so the two workers can pick them up at the same time.
    const auto svc = service();
    Backend backend{svc, host_, &runtime_};
    std::promise<Answer> answered[2];
    for (auto& promise : answered) {
        CommandCall c;
        c.name = "install_update";
        c.args = nlohmann::json::object();
        c.answer = [&promise](bool resolved, std::string json) { promise.set_value(Answer{resolved, json}); };
        ASSERT_TRUE(command_dispatch(backend, c));
    }
    // Both succeed, because the running version still reports 0.3.0. Five pieces each give 20, 40,
    // 60, 80 and 100, ten events in all.
    for (auto& promise : answered) EXPECT_EQ(promise.get_future().get().value, installed_answer("0.4.0"));
    EXPECT_EQ(most_folders, 1u);
    EXPECT_EQ(host_->events().size(), 10u);
    EXPECT_EQ(test::read_file(executable_), package);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpdateCommands, StagingFoldersOfEndedProcessesGoBeforeAnInstall) {
    // The folder named with an ended process id is swept before the install. The one named with
    // the parent process id, which is still running, is kept and ends up as the only leftover.
    const fs::path ended = install_.path() / (".skyvane-update-" + std::to_string(test::ended_process_id()) + "-a1B2c3");
    const fs::path running = install_.path() / (".skyvane-update-" + std::to_string(::getppid()) + "-d4E5f6");
    for (const fs::path& folder : {ended, running}) test::write_file(folder / "package", "half a package");
    const std::string package = test::script_executable("new version", 1000);
    publish_feed("0.4.0", "/packages/swept", publish_package("swept", package));
    EXPECT_EQ(call("install_update").value, installed_answer("0.4.0"));
    EXPECT_EQ(test::read_file(executable_), package);
    EXPECT_EQ(leftovers(), std::vector<fs::path>{running});
}

TEST_F(UpdateCommands, APackageAddressIsReadAsAWebAddress) {
    const std::string package = test::script_executable("new version", 1000);
    const std::string signature = publish_package("new version", package);
    // A space is sent as %20.
    publish_feed("0.4.0", "/packages/new version", signature);
    EXPECT_EQ(call("install_update").value, installed_answer("0.4.0"));
    EXPECT_EQ(test::read_file(executable_), package);

    // A zero byte would cut the address short: it is no web address.
    test::write_file(executable_, old_copy_);
    const std::string signed_plain = publish_package("plain", package);
    // The expected text holds a real zero byte taken from the server address. It goes through
    // nlohmann::json so it is compared in the same escaped form as the answer.
    const std::string address = server_->url("/packages/plain") + std::string(1, '\0') + ".evil";
    // This feed escape becomes a zero byte in the package address once the feed is parsed.
    publish_feed("0.4.0", "/packages/plain\\u0000.evil", signed_plain);
    EXPECT_EQ(call("install_update").value,
              nlohmann::json("The update could not be installed: " + address + " is not a web address.").dump());
    EXPECT_EQ(test::read_file(executable_), old_copy_);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpdateCommands, APackageThatIsNotThereNamesTheStatus) {
    // The feed names a package path that was never written, with a signature made for another
    // file. The server answers 404 before the signature can matter.
    publish_feed("0.4.0", "/packages/withdrawn", publish_package("elsewhere", test::script_executable("x")));
    const Answer install = call("install_update");
    EXPECT_FALSE(install.resolved);
    EXPECT_EQ(install.value,
              "\"The update could not be installed: localhost did not send the package /packages/withdrawn: "
              "`Download request failed with status: 404 Not Found`.\"");
    EXPECT_TRUE(host_->events().empty());  // an error page is no piece of the package
    expect_untouched();

    // The expected message shows this path answered with 503, so the download fails before the
    // signature text is ever checked.
    publish_feed("0.4.0", "/status/503", "c2ln");
    EXPECT_EQ(call("install_update").value,
              "\"The update could not be installed: localhost did not send the package /status/503: "
              "`Download request failed with status: 503 Service Unavailable`.\"");
}

TEST_F(UpdateCommands, APackageThatFailsItsSignatureIsNotInstalled) {
    const std::string package = test::script_executable("tampered", 1000);
    const std::string signature = publish_package("signed", package);
    // The file served under the feed's name differs from the one that was signed, so the download
    // completes and only then fails the check.
    test::write_file(site_->path() / "packages" / "tampered", test::script_executable("tampered!", 1000));
    publish_feed("0.4.0", "/packages/tampered", signature);
    const Answer install = call("install_update");
    EXPECT_FALSE(install.resolved);
    EXPECT_EQ(install.value,
              "\"The update could not be installed: the package from localhost did not pass its signature check (the "
              "signature does not match the file). It is not installed.\"");
    EXPECT_EQ(host_->events().back(), "update-progress 100");  // downloaded whole, then refused
    expect_untouched();

    // Signed with a key that is not the release key.
    test::ReleaseKey stranger;
    const fs::path file = site_->path() / "packages" / "signed";
    publish_feed("0.4.0", "/packages/signed", stranger.sign(file));
    EXPECT_EQ(call("install_update").value,
              "\"The update could not be installed: the package from localhost did not pass its signature check (the "
              "signature was made with another key). It is not installed.\"");
    // A signature that cannot be parsed gets a message of its own, different from a mismatch; only
    // the start of that message is pinned.
    publish_feed("0.4.0", "/packages/signed", "bm90IGEgc2lnbmF0dXJl");
    EXPECT_EQ(call("install_update").value.rfind(
                  "\"The update could not be installed: the signature of the package from localhost cannot be read", 0),
              0u);
    expect_untouched();
}

TEST_F(UpdateCommands, AFolderThatCannotTakeTheUpdateIsNamed) {
    publish_feed("0.4.0", "/packages/folder", publish_package("folder", test::script_executable("new", 1000)));
    auto svc = service();
    // An install folder that does not exist gives "No such file or directory", together with
    // advice to install the new version the way this copy was installed.
    svc->updates.install_dir = install_.path() / "missing";
    EXPECT_EQ(call("install_update", svc).value,
              "\"The update could not be installed: Skyvane cannot write to its folder " +
                  (install_.path() / "missing").string() +
                  ": No such file or directory (os error 2). Install the new version the way this copy was "
                  "installed.\"");
    expect_untouched();
}

TEST_F(UpdateCommands, AFeedThatCannotBeHadStopsBothCommands) {
    SilentListener silent;
    // A listener that never answers, combined with a one-second limit, gives the time-out message.
    // Both commands stop on it, because an install reads the feed first.
    auto svc = service("https://localhost:" + std::to_string(silent.port()) + "/skyvane/latest.json");
    svc->updates.time_limit = 1s;
    const std::string late = "\"Could not check for updates: localhost could not be reached: it did not answer in time.\"";
    EXPECT_EQ(call("check_update", svc).value, late);
    EXPECT_EQ(call("install_update", svc).value, late);

    // A closed port gives the no-connection wording instead of a time-out.
    svc = service("https://localhost:" + std::to_string(closed_port()) + "/skyvane/latest.json");
    EXPECT_EQ(call("check_update", svc).value,
              "\"Could not check for updates: localhost could not be reached: no connection could be made. Check "
              "that this computer is online.\"");

    EXPECT_EQ(call("check_update", service(server_->url("/skyvane/nothing.json"))).value,
              "\"Could not check for updates: localhost has nothing at /skyvane/nothing.json.\"");
    // A feed without a version field is rejected, and the message includes the parser's line and
    // column.
    test::write_file(site_->path() / "skyvane" / "broken.json", "{\"format\":\"tarnwick.skyvane.update\"}");
    EXPECT_EQ(call("install_update", service(server_->url("/skyvane/broken.json"))).value,
              "\"Could not check for updates: localhost sent an update feed for /skyvane/broken.json that cannot be "
              "read: missing field `version` at line 1 column 36.\"");
    // A plain HTTP feed address is refused before any connection is made.
    EXPECT_EQ(call("check_update", service("http://localhost/skyvane/latest.json")).value,
              "\"Could not check for updates: the update feed address http://localhost/skyvane/latest.json is not an "
              "HTTPS address.\"");
    expect_untouched();
}

// The install reads the feed again instead of reusing the earlier check, so an offer that drops
// back to the current version counts as no update.
TEST_F(UpdateCommands, AnOfferWithdrawnAfterTheCheckIsNoUpdate) {
    const std::string signature = publish_package("brief", test::script_executable("brief"));
    publish_feed("0.4.0", "/packages/brief", signature);
    EXPECT_TRUE(call("check_update").resolved);
    publish_feed("0.3.0", "/packages/brief", signature);
    EXPECT_EQ(call("install_update").value, "\"This copy is already up to date.\"");
    expect_untouched();
}

}  // namespace
}  // namespace skyvane

namespace skyvane {
namespace {

// The whole road in the probe: its test options, the install into a folder standing in for its
// own, and the restart, which replaces the probe with the installed program.
TEST_F(UpdateCommands, TheProbeInstallsAndStartsTheNewVersion) {
    const std::string package = test::script_executable("new version started with", 1000);
    publish_feed("0.4.0", "/packages/probe?pieces=400,400,200", publish_package("probe", package));
    const fs::path probe_copy = install_.path() / "skyvane-probe";
    test::write_file(probe_copy, test::script_executable("old probe"));
    fs::permissions(probe_copy, fs::perms::owner_all);

    const std::string options = "--update-feed '" + server_->url("/skyvane/latest.json") + "' --ca-file '" +
                                server_->ca_file() + "' --public-key '" + key_->public_key_text() +
                                "' --install-dir '" + install_.path().string() + "'";
    // Probe answers come back as lines starting with ok or err, followed by 1 and the JSON value;
    // events arrive as event lines.
    EXPECT_EQ(test::run_probe(documents_.path(), "check_update\n", options),
              "ok 1 {\"version\":\"0.4.0\",\"current\":\"0.3.0\",\"notes\":\"Faster charts.\"}\n");
    const std::string output = test::run_probe(documents_.path(), "install_update\n", options);
    // The new program was started with the probe's own arguments.
    const std::string arguments = "--documents " + documents_.path().string() + " --update-feed " +
                                  server_->url("/skyvane/latest.json") + " --ca-file " + server_->ca_file() +
                                  " --public-key " + key_->public_key_text() + " --install-dir " +
                                  install_.path().string();
    // Three progress events come first, then the restarted program prints its marker and the
    // arguments it received.
    EXPECT_EQ(output, "event update-progress 40\nevent update-progress 80\nevent update-progress 100\n"
                      "new version started with " + arguments + "\n");
    // The probe's own copy in the install folder now holds the new package.
    EXPECT_EQ(test::read_file(probe_copy), package);

    // With the probe's own time-limit option, a listener that never answers leads to the same
    // time-out message.
    SilentListener silent;
    EXPECT_EQ(test::run_probe(documents_.path(), "check_update\n",
                              "--update-feed https://localhost:" + std::to_string(silent.port()) +
                                  "/skyvane/latest.json --update-time-limit 500"),
              "err 1 \"Could not check for updates: localhost could not be reached: it did not answer in time.\"\n");
}

}  // namespace
}  // namespace skyvane

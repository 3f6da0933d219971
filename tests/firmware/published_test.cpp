/*
 * Tests for fetching, checking, keeping and offering published firmware, and for installing from
 * what was kept. Each test builds a loopback site with its Service, publishes list entries, then
 * calls published_task and install_published_task through the two helpers below. Checks cover the
 * reply's offers and problem text, the server's request log and the files in the firmware folder.
 * Install reads only what an earlier published call kept, so tests publish and fetch first and
 * often stop the server before installing. InstalledImages maps the bytes an installer receives
 * back to the site entry they came from.
 */
#include "firmware/published.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "firmware/published_site.hpp"
#include "core/files.hpp"
#include "support/disk_calls.hpp"

// Site images are written with designated initializers naming only what differs.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace skyvane {
namespace {

using test::fixture;
using test::PublishedSite;
using test::SiteImage;

namespace fs = std::filesystem;

// Offer boards in reply order, for comparing the offers as a whole.
std::vector<std::string> boards_of(const PublishedReply& reply) {
    std::vector<std::string> boards;
    for (const auto& offer : reply.offers) boards.push_back(offer.board);
    return boards;
}

// The published firmware of the Service's site and Documents folder.
PublishedReply published_for(const Service& svc, bool ask) {
    // ask chooses whether the site is contacted; with false only the kept list and images are
    // used.
    return published_task(svc.documents_dir, svc.firmware_site, svc.network, ask);
}
Result<ConnectionSummary> install_published_for(const Service& svc, const std::string& board,
                                                const PublishedInstaller& install) {
    // install is called with the kept image's bytes only after that image passes its check.
    return install_published_task(svc.documents_dir, svc.firmware_site, board, install);
}

// The error a direct fetch of the list gives, used to show the reply passes the fetch problem on
// word for word.
std::string fetch_failure(PublishedSite& site) {
    return fetch_capped(site.list_url(), firmware_list_cap, site.svc().network).error();
}

// A Service with no firmware site: the published call offers nothing with a fixed problem, and
// install fails with no_firmware_site_text.
TEST(Published, WithoutAFirmwareSiteNothingIsOffered) {
    test::TempDir documents;
    auto svc = make_service(documents.path(), std::nullopt);
    // Resetting the optional site is what turns the feature off; the key argument alone does not.
    svc->firmware_site.reset();
    const auto reply = published_for(*svc, true);
    EXPECT_EQ(serialize_published_reply(reply),
              R"({"from_site":false,"offers":[],"problem":"This copy of Skyvane does not look for firmware on the maker's web site."})");
    const auto installed = install_published_for(*svc, "B", nullptr);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), no_firmware_site_text);
}

// Three entries, two for rev B: only the newest of each revision is fetched, saved and offered, in
// list order.
TEST(Published, FetchesChecksKeepsAndOffersTheNewestOfEachRevision) {
    PublishedSite site;
    site.publish({{.file = "zep_c_0.4.0.uf2", .board = "C", .firmware = "0.4.0"},
                  {.file = "zep_b_0.3.1.uf2", .firmware = "0.3.1"},
                  {.file = "zep_b_0.3.0.uf2"}});
    // Records the disk calls made under the Documents folder, for the save checks below.
    const test::DiskCalls disk(site.svc().documents_dir);
    const auto reply = published_for(site.svc(), true);
    EXPECT_TRUE(reply.from_site);
    EXPECT_EQ(reply.problem, std::nullopt);
    EXPECT_EQ(boards_of(reply), (std::vector<std::string>{"C", "B"}));
    // Only the newest image of each revision was asked for.
    EXPECT_EQ(site.requests(), (std::vector<std::string>{"/zep/firmware.json", "/zep/zep_c_0.4.0.uf2",
                                                         "/zep/zep_b_0.3.1.uf2"}));
    // The kept list is the fetched text and still parses.
    EXPECT_TRUE(parse_firmware_list(test::read_file(site.folder() / "firmware.json")));  // kept
    EXPECT_EQ(test::read_file(site.folder() / "ZEP_rev-b_firmware_0.3.1.uf2"), fixture("zep_b_0.3.1.uf2"));
    EXPECT_EQ(test::read_file(site.folder() / "ZEP_rev-c_firmware_0.4.0.uf2"), fixture("zep_c_0.4.0.uf2"));
    // The older B image was never fetched, so nothing is saved under its name.
    EXPECT_FALSE(fs::exists(site.folder() / "ZEP_rev-b_firmware_0.3.0.uf2"));
    // Each kept file is on the disk before the list is answered.
    for (const char* name : {"firmware.json", "ZEP_rev-b_firmware_0.3.1.uf2", "ZEP_rev-c_firmware_0.4.0.uf2"}) {
        const fs::path kept = site.folder() / name;
        // Each kept file must have been written to its temporary path for this process and then
        // moved into place; an empty string means the record shows no fault.
        EXPECT_EQ(disk.check_synced_save(temporary_path_for(kept, ::getpid()), kept), "") << name;
    }

    const std::string json = serialize_published_reply(reply);
    std::string folder;
    // The folder path is escaped as a JSON string, so the expected offer text matches on any
    // platform.
    append_json_string(folder, site.folder().string());
    // size 512 and blocks 2 describe the firmware inside the image, while file_size 1024 is the
    // size of the whole image file.
    EXPECT_NE(json.find(R"({"board":"B","image":{"firmware":{"hardware_rev":"B","version":{"major":0,"minor":3,"patch":1},"protocol":2},"size":512,"blocks":2,"file_size":1024},"name":"ZEP_rev-b_firmware_0.3.1.uf2","folder":)" +
                        folder + R"(,"published":"2024-05-01","notes":"Notes for zep_b_0.3.1.uf2"})"),
              std::string::npos)
        << json;
    EXPECT_TRUE(json.starts_with(R"({"from_site":true,"offers":[{"board":"C",)")) << json;
    EXPECT_TRUE(json.ends_with(R"(],"problem":null})")) << json;

    // Asked again: the kept images pass their check and nothing is downloaded again.
    const auto again = published_for(site.svc(), true);
    EXPECT_EQ(boards_of(again), (std::vector<std::string>{"C", "B"}));
    // 4 = 3 requests from the first call (list and two images) plus 1 from this call (the list
    // alone).
    EXPECT_EQ(site.requests().size(), 4u);
}

// Which of the site's images `bytes` are, by file name: "" for none.
std::string which(std::string_view bytes, const std::vector<SiteImage>& images) {
    // Compares whole byte strings, so only images made by the test, whose bytes are set on the
    // entry, can be found.
    for (const auto& image : images)
        if (bytes == image.bytes) return image.file;
    return "";
}

// An installer that notes which of the site's images it was handed.
struct InstalledImages {
    // Entries to match against; entries carrying fixture names and empty bytes never match.
    std::vector<SiteImage> site;
    std::vector<std::string> images;
    // The lambda captures this, so the InstalledImages must outlive every call to the installer.
    PublishedInstaller installer() {
        return [this](std::string_view image) -> Result<ConnectionSummary> {
            images.push_back(which(image, site));
            // An empty summary counts as success; these tests only look at which bytes arrived.
            return ConnectionSummary{};
        };
    }
};

// B 0.4.0 and b 0.5.0 are separate revisions, each offered with its own firmware, saved under its
// own version and installed as its own image.
TEST(Published, RevisionsThatDifferOnlyInCaseAreTwoRevisions) {
    PublishedSite site;
    const test::SignedImages made(site);
    const auto upper = made.image("B", "0.4.0");
    const auto lower = made.image("b", "0.5.0");
    site.publish({upper, lower});
    const auto reply = published_for(site.svc(), true);
    EXPECT_EQ(reply.problem, std::nullopt);
    ASSERT_EQ(boards_of(reply), (std::vector<std::string>{"B", "b"}));
    EXPECT_EQ(reply.offers[0].image.firmware, (Firmware{"B", Version{0, 4, 0}, 2}));
    EXPECT_EQ(reply.offers[1].image.firmware, (Firmware{"b", Version{0, 5, 0}, 2}));
    // Both saved names use rev-b whatever the case of the board, so the version is what tells the
    // two files apart here.
    EXPECT_EQ(which(test::read_file(site.folder() / "ZEP_rev-b_firmware_0.4.0.uf2"), {upper, lower}), upper.file);
    EXPECT_EQ(which(test::read_file(site.folder() / "ZEP_rev-b_firmware_0.5.0.uf2"), {upper, lower}), lower.file);

    // Each revision installs its own image, the board text matched exactly.
    site.stop_server();
    // The site is stopped, so the bytes the installer gets can only come from the kept files.
    InstalledImages installed{{upper, lower}};
    ASSERT_TRUE(install_published_for(site.svc(), "B", installed.installer()));
    ASSERT_TRUE(install_published_for(site.svc(), "b", installed.installer()));
    EXPECT_EQ(installed.images, (std::vector<std::string>{upper.file, lower.file}));
}

// An entry with a bad signature for b is refused and not saved, while B, listed before it, is
// still offered and installs.
TEST(Published, ABrokenEntryOfTheOtherCaseLeavesARevisionItsOffer) {
    PublishedSite site;
    const test::SignedImages made(site);
    const auto good = made.image("B", "0.10.0");
    auto broken = made.image("b", "0.11.0");
    // Signing a third image gives a valid signature for other bytes, so only the match against
    // this file fails.
    broken.signature = made.image("b", "0.9.0").signature;  // the signature of another file
    site.publish({good, broken});
    const auto reply = published_for(site.svc(), true);
    // The refusal is reported as the reply's problem, not as an error for the whole call.
    EXPECT_EQ(boards_of(reply), std::vector<std::string>{"B"});
    EXPECT_EQ(reply.problem, "Firmware 0.11.0 for ZEP rev b from the maker's web site is not signed by Tarnwick: the "
                             "signature does not match the file. It is not used.");
    EXPECT_FALSE(fs::exists(site.folder() / "ZEP_rev-b_firmware_0.11.0.uf2"));
    InstalledImages installed{{good, broken}};
    ASSERT_TRUE(install_published_for(site.svc(), "B", installed.installer()));
    EXPECT_EQ(installed.images, std::vector<std::string>{good.file});
}

// B 0.4.0 and b 0.4.0 save to the same file name. Whichever is listed first is fetched and
// offered, and the second is left out without being fetched, in both orders.
TEST(Published, OfRevisionsWhoseImagesShareASavedNameTheFirstListedKeepsIt) {
    // B 0.4.0 and b 0.4.0 are both saved as ZEP_rev-b_firmware_0.4.0.uf2, in either order.
    for (const bool upper_first : {true, false}) {
        SCOPED_TRACE(upper_first ? "B first" : "b first");
        PublishedSite site;
        const test::SignedImages made(site);
        const auto upper = made.image("B", "0.4.0");
        const auto lower = made.image("b", "0.4.0");
        // References to the two locals above, which live for the whole loop body.
        const auto& first = upper_first ? upper : lower;
        const auto& second = upper_first ? lower : upper;
        site.publish({first, second});
        const fs::path saved = site.folder() / "ZEP_rev-b_firmware_0.4.0.uf2";

        // Asked twice: the second call finds the first's saved image good and changes nothing.
        for (int call = 1; call <= 2; ++call) {
            SCOPED_TRACE("call " + std::to_string(call));
            const auto reply = published_for(site.svc(), true);
            EXPECT_EQ(reply.problem, std::nullopt);
            EXPECT_EQ(boards_of(reply), std::vector<std::string>{first.board});
            // The saved file holds the first entry's bytes after both calls, so the second call
            // did not overwrite it.
            EXPECT_EQ(which(test::read_file(saved), {upper, lower}), first.file);
        }
        // The other revision's image was never asked for.
        EXPECT_EQ(site.requests(), (std::vector<std::string>{"/zep/firmware.json", "/zep/" + first.file,
                                                             "/zep/firmware.json"}));

        InstalledImages installed{{upper, lower}};
        EXPECT_TRUE(install_published_for(site.svc(), first.board, installed.installer()));
        // The second revision finds no kept image of its own even though a file with its saved
        // name exists.
        EXPECT_EQ(install_published_for(site.svc(), second.board, installed.installer()).error(),
                  no_local_firmware_error(second.board));
        EXPECT_EQ(installed.images, std::vector<std::string>{first.file});
    }
}

// Temporaries named name.pid.tmp are removed when their process has ended; one of this process's,
// and one whose name is not a file the folder keeps, are left.
TEST(Published, TemporariesOfEndedSavesInTheFirmwareFolderGo) {
    PublishedSite site;
    site.publish({{.file = "zep_b_0.3.0.uf2"}});
    // A process id known not to be running, so its temporaries count as abandoned saves.
    const std::string dead = std::to_string(test::ended_process_id());
    const std::string own = std::to_string(::getpid());
    const std::vector<std::string> stale{"firmware.json." + dead + ".tmp",
                                         "ZEP_rev-b_firmware_0.3.0.uf2." + dead + ".tmp"};
    const std::vector<std::string> kept{"firmware.json." + own + ".tmp", "notes.txt." + dead + ".tmp"};
    for (const auto& name : stale) test::write_file(site.folder() / name, "half a save");
    for (const auto& name : kept) test::write_file(site.folder() / name, "not ours to remove");
    // The cleanup runs even with ask false and nothing kept, which yields no offers.
    EXPECT_EQ(published_for(site.svc(), false).offers.size(), 0u);
    for (const auto& name : stale) EXPECT_FALSE(fs::exists(site.folder() / name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(site.folder() / name)) << name;
}

// After one full fetch, the C image is removed and the site stopped: the kept B image is still
// offered, and the problem chosen depends on whether the site was asked.
TEST(Published, OfflineTheKeptListAndImagesAreOfferedWithTheFetchProblem) {
    PublishedSite site;
    site.publish({{.file = "zep_b_0.3.0.uf2"}, {.file = "zep_c_0.4.0.uf2", .board = "C", .firmware = "0.4.0"}});
    ASSERT_EQ(published_for(site.svc(), true).offers.size(), 2u);
    fs::remove(site.folder() / "ZEP_rev-c_firmware_0.4.0.uf2");
    site.stop_server();
    // The same connection failure a direct fetch reports, used as the expected problem.
    const std::string offline = fetch_failure(site);
    EXPECT_NE(offline.find("no connection could be made"), std::string::npos) << offline;

    const auto reply = published_for(site.svc(), true);
    EXPECT_FALSE(reply.from_site);
    EXPECT_EQ(boards_of(reply), std::vector<std::string>{"B"});
    EXPECT_EQ(reply.problem, offline);  // not P3 for C: the fetch problem came first

    const auto looked = published_for(site.svc(), false);
    EXPECT_FALSE(looked.from_site);
    EXPECT_EQ(boards_of(looked), std::vector<std::string>{"B"});
    // Without asking there is no fetch problem, so the problem names the listed revision whose
    // kept copy is missing.
    EXPECT_EQ(looked.problem, "Firmware 0.4.0 for ZEP rev C is listed, but there is no good copy of it on this computer yet.");
}

// Nothing fetched and nothing kept: no offers, the fetch failure as the problem, and no firmware
// folder created.
TEST(Published, FirstRunOfflineOffersNothing) {
    PublishedSite site;
    site.stop_server();
    const auto reply = published_for(site.svc(), true);
    EXPECT_FALSE(reply.from_site);
    EXPECT_TRUE(reply.offers.empty());
    EXPECT_EQ(reply.problem, fetch_failure(site));
    EXPECT_FALSE(fs::exists(site.folder()));
}

TEST(Published, RevisionsThatCannotBeOfferedAreNamedInListOrder) {
    PublishedSite site;
    // Rev B is already kept from an earlier list, then listed with protocol 3.
    site.publish({{.file = "zep_b_0.3.0.uf2"}});
    // Keeps a good B image and list first, so later refusals of B are not about a missing file.
    ASSERT_EQ(published_for(site.svc(), true).offers.size(), 1u);
    // Three entries that cannot be offered: B needs protocol 3, C's image is on another host, and
    // D's image says rev B inside.
    site.publish({{.file = "zep_b_0.3.0_proto3.uf2", .protocol = 3},
                  {.file = "zep_c_0.4.0.uf2", .board = "C", .firmware = "0.4.0", .url = "https://elsewhere.example/c.uf2"},
                  {.file = "zep_lower_b_0.3.0.uf2", .board = "D"}});
    const auto before = site.requests().size();
    const auto reply = published_for(site.svc(), true);
    EXPECT_TRUE(reply.from_site);
    EXPECT_TRUE(reply.offers.empty());
    // Only one problem is reported, that of the first entry in list order.
    EXPECT_EQ(reply.problem,
              "Firmware 0.3.0 for ZEP rev B is on the maker's web site, but it needs a newer Skyvane than this one. "
              "Update Skyvane first.");
    // Only D's image was fetched (and refused: it says rev b inside); C's host is refused unasked.
    const auto after = site.requests();
    // The requests made by this call alone: after.begin() plus the count taken before it, cast for
    // iterator arithmetic.
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<long>(before), after.end()),
              (std::vector<std::string>{"/zep/firmware.json", "/zep/zep_lower_b_0.3.0.uf2"}));
    // D's refused download is not saved.
    EXPECT_FALSE(fs::exists(site.folder() / "ZEP_rev-d_firmware_0.3.0.uf2"));

    // With C listed first, C's refusal becomes the problem while the kept B image, listed second,
    // is still offered.
    site.publish({{.file = "zep_c_0.4.0.uf2", .board = "C", .firmware = "0.4.0", .url = "https://elsewhere.example/c.uf2"},
                  {.file = "zep_b_0.3.0.uf2"}});
    const auto elsewhere = published_for(site.svc(), true);
    EXPECT_EQ(boards_of(elsewhere), std::vector<std::string>{"B"});
    EXPECT_EQ(elsewhere.problem, "The firmware list sends Skyvane to another site for firmware 0.4.0 for ZEP rev C. That is refused.");
}

// A kept image that fails its check is fetched again and replaced; a download that fails its own
// check leaves the kept file as it was.
TEST(Published, ADamagedKeptImageIsFetchedAgainAndABadDownloadIsNotKept) {
    PublishedSite site;
    site.publish({{.file = "zep_b_0.3.0.uf2"}});
    ASSERT_EQ(published_for(site.svc(), true).offers.size(), 1u);
    const fs::path kept = site.folder() / "ZEP_rev-b_firmware_0.3.0.uf2";
    std::string damaged = fixture("zep_b_0.3.0.uf2");
    // Flips one bit inside the 1024-byte image, enough for the signature check to fail.
    damaged[600] ^= 1;
    test::write_file(kept, damaged);

    const auto mended = published_for(site.svc(), true);
    EXPECT_EQ(mended.problem, std::nullopt);
    EXPECT_EQ(boards_of(mended), std::vector<std::string>{"B"});
    EXPECT_EQ(test::read_file(kept), fixture("zep_b_0.3.0.uf2"));

    // Now the site's image is signed by another key: the check's message, and the kept file stays damaged.
    test::write_file(kept, damaged);
    // The signature now comes from another key, so the freshly downloaded image fails its check.
    site.publish({{.file = "zep_b_0.3.0.uf2", .signature_file = "zep_b_0.3.0.uf2.other.minisig"}});
    const auto refused = published_for(site.svc(), true);
    EXPECT_TRUE(refused.offers.empty());
    EXPECT_EQ(refused.problem, "Firmware 0.3.0 for ZEP rev B from the maker's web site is not signed by Tarnwick: the "
                               "signature does not match the file. It is not used.");
    // The refused download did not replace the damaged kept copy.
    EXPECT_EQ(test::read_file(kept), damaged);
}

// A list of a newer format is not used and leaves the kept list and offers in place; a well-formed
// list with no usable entry is taken and kept as is.
TEST(Published, AListThatDoesNotReadLeavesTheKeptOneInPlace) {
    PublishedSite site;
    site.publish({{.file = "zep_b_0.3.0.uf2"}});
    ASSERT_EQ(published_for(site.svc(), true).offers.size(), 1u);
    const std::string kept_list = test::read_file(site.folder() / "firmware.json");

    // Version 2 is a format this code does not read, so the reply falls back to the kept list and
    // reports firmware_list_newer_text.
    site.serve_list(R"({"format":"tarnwick.zep.firmware","version":2,"firmware":"new"})");
    const auto newer = published_for(site.svc(), true);
    EXPECT_FALSE(newer.from_site);
    EXPECT_EQ(newer.problem, firmware_list_newer_text);
    EXPECT_EQ(boards_of(newer), std::vector<std::string>{"B"});
    EXPECT_EQ(test::read_file(site.folder() / "firmware.json"), kept_list);

    // A list with nothing usable is taken (and kept) all the same.
    const std::string empty = "\xEF\xBB\xBF" R"({"format":"tarnwick.zep.firmware","version":1,"firmware":[{"board":"rev-B","firmware":"1.0.0","protocol":2,"url":"u","size":1,"signature":"s"}]})";
    // The list text, leading bytes included, is expected back from the disk unchanged.
    site.serve_list(empty);
    const auto nothing = published_for(site.svc(), true);
    EXPECT_TRUE(nothing.from_site);
    EXPECT_TRUE(nothing.offers.empty());
    // An entry that yields nothing to offer is not reported as a problem.
    EXPECT_EQ(nothing.problem, std::nullopt);
    EXPECT_EQ(test::read_file(site.folder() / "firmware.json"), empty);
}

// A failed save of the list still leaves the fetched list in use, with the save failure as the
// problem.
TEST(Published, ASaveThatFailsIsReportedButTheFetchedListIsUsed) {
    PublishedSite site;
    site.publish({{.file = "zep_b_0.3.0.uf2"}});
    // A folder where the list file would go makes its save fail.
    fs::create_directories(site.folder() / "firmware.json");  // a folder where the list would go
    const auto reply = published_for(site.svc(), true);
    EXPECT_TRUE(reply.from_site);
    EXPECT_EQ(boards_of(reply), std::vector<std::string>{"B"});
    ASSERT_TRUE(reply.problem);
    EXPECT_TRUE(reply.problem->starts_with("Could not save ")) << *reply.problem;
}

TEST(InstallPublished, InstallsOnlyAKeptImageThatPassesItsCheckAgain) {
    PublishedSite site;
    std::vector<std::string> installed;
    // Records each image handed over, so the test can show when the installer was not called.
    const PublishedInstaller installer = [&](std::string_view image) -> Result<ConnectionSummary> {
        installed.emplace_back(image);
        return ConnectionSummary{};
    };
    const std::string none_b = no_local_firmware_error("B");
    // Before any list has been fetched there is nothing kept to install.
    EXPECT_EQ(install_published_for(site.svc(), "B", installer).error(), none_b);

    site.publish({{.file = "zep_b_0.3.0.uf2"}, {.file = "zep_c_0.4.0.uf2", .board = "C", .firmware = "0.4.0"}});
    ASSERT_EQ(published_for(site.svc(), true).offers.size(), 2u);
    site.stop_server();  // installing never goes to the site

    EXPECT_EQ(install_published_for(site.svc(), "b", installer).error(),
              "There is no firmware from the maker's web site for ZEP rev b on this computer. Check again on the "
              "Firmware page, or choose a firmware file.");
    // Succeeds with the site stopped, so install reads only the kept files.
    ASSERT_TRUE(install_published_for(site.svc(), "B", installer));
    // The installer got exactly the fixture's bytes.
    EXPECT_EQ(installed, std::vector<std::string>{fixture("zep_b_0.3.0.uf2")});

    std::string damaged = fixture("zep_c_0.4.0.uf2");
    damaged[100] ^= 1;
    test::write_file(site.folder() / "ZEP_rev-c_firmware_0.4.0.uf2", damaged);
    // The kept image is checked again at install time; the flipped bit fails the signature and the
    // installer is not called.
    EXPECT_EQ(install_published_for(site.svc(), "C", installer).error(),
              "Firmware 0.4.0 for ZEP rev C from the maker's web site is not signed by Tarnwick: the signature does "
              "not match the file. It is not used.");
    fs::remove(site.folder() / "ZEP_rev-c_firmware_0.4.0.uf2");
    EXPECT_EQ(install_published_for(site.svc(), "C", installer).error(), no_local_firmware_error("C"));
    // One call so far: the C attempts never reached the installer.
    EXPECT_EQ(installed.size(), 1u);

    const auto failing = [](std::string_view) -> Result<ConnectionSummary> { return fail("No board."); };
    // The installer's own failure is returned unchanged.
    EXPECT_EQ(install_published_for(site.svc(), "B", failing).error(), "No board.");
}

// A list written straight into the firmware folder, with no images kept, is judged by its entry
// rules before any kept image is looked for.
TEST(InstallPublished, RefusesEntriesItMayNotUse) {
    PublishedSite site;
    // The list URL points at another host that is never contacted, so C's image URL counts as
    // another site.
    site.svc().firmware_site->list_url = "https://tarnwick.com/zep/firmware.json";
    const auto installer = [](std::string_view) -> Result<ConnectionSummary> { return ConnectionSummary{}; };
    std::string list = R"({"format":"tarnwick.zep.firmware","version":1,"firmware":[)"
                       R"({"board":"B","firmware":"0.3.0","protocol":3,"url":"https://tarnwick.com/zep/b.uf2","size":1024,"signature":"s"},)"
                       R"({"board":"C","firmware":"0.4.0","protocol":2,"url":"https://other.example/zep/c.uf2","size":1024,"signature":"s"}]})";
    test::write_file(site.folder() / "firmware.json", list);
    EXPECT_EQ(install_published_for(site.svc(), "B", installer).error(),
              "Firmware 0.3.0 for ZEP rev B is on the maker's web site, but it needs a newer Skyvane than this one. "
              "Update Skyvane first.");
    EXPECT_EQ(install_published_for(site.svc(), "C", installer).error(),
              "The firmware list sends Skyvane to another site for firmware 0.4.0 for ZEP rev C. That is refused.");
    test::write_file(site.folder() / "firmware.json", "not a list");
    // A kept list that does not parse gives the same answer as having no kept image.
    EXPECT_EQ(install_published_for(site.svc(), "B", installer).error(), no_local_firmware_error("B"));
}

}  // namespace
}  // namespace skyvane

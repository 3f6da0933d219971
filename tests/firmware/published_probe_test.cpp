// published end to end through skyvane-probe against a loopback firmware site.
#include <gtest/gtest.h>

#include "firmware/published_site.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace skyvane {
namespace {

using test::fixture;
using test::PublishedSite;

namespace fs = std::filesystem;

// Builds the probe's command-line options that point it at the loopback site's list, the test
// server's CA file and the key that signed the fixtures, each value in single quotes; without the
// key option the probe falls back to its built-in key.
std::string site_options(const PublishedSite& site) {
    return "--firmware-site '" + site.list_url() + "' --ca-file '" + site.server().ca_file() + "' --public-key '" +
           test::maker_key_text() + "'";
}

// One probe process per run_probe call, sharing the Documents folder: the first run fetches and
// keeps, and each later run finds what earlier runs left in the firmware folder.
TEST(PublishedProbe, FetchesKeepsAndOffersThenWorksFromTheKeptCopy) {
    PublishedSite site;
    site.publish({{.file = "zep_b_0.3.0.uf2"}});
    const std::string options = site_options(site);
    // The image is kept under a name built from revision and version (rev-b, 0.3.0), not under the
    // name the site serves it as.
    const fs::path kept = site.folder() / "ZEP_rev-b_firmware_0.3.0.uf2";

    // Each request line gets one answer line; "ok 1" is the answer to the first request.
    const std::string first = test::run_probe(site.documents(), "published {\"ask\":true}\n", options);
    // Only the start of the reply is pinned, because each offer also carries the firmware folder's
    // path, which changes with every temporary folder.
    EXPECT_TRUE(first.starts_with(R"(ok 1 {"from_site":true,"offers":[{"board":"B","image":{"firmware":{"hardware_rev":"B")"))
        << first;
    // A null problem means the fetch, check and save all went through.
    EXPECT_TRUE(first.ends_with("\"problem\":null}\n")) << first;
    EXPECT_EQ(test::read_file(kept), fixture("zep_b_0.3.0.uf2"));
    // The list is kept beside the image, so later runs that do not reach the site still know what
    // was listed.
    EXPECT_TRUE(fs::exists(site.folder() / "firmware.json"));

    // A damaged kept image is fetched again.
    test::write_file(kept, "damaged");
    // The reply matches the first one exactly, so the refetch is silent: from_site stays true and
    // no problem is reported.
    const std::string mended = test::run_probe(site.documents(), "published {\"ask\":true}\n", options);
    EXPECT_EQ(mended, first);
    EXPECT_EQ(test::read_file(kept), fixture("zep_b_0.3.0.uf2"));

    // With the site gone, the kept copy is offered.
    site.stop_server();
    // With ask false the probe does not try the stopped site, so the problem stays null and only
    // from_site changes.
    const std::string offline = test::run_probe(site.documents(), "published {\"ask\":false}\n", options);
    std::string expected = first;
    // 16 is the length of "from_site":true with its quotes (11 for the quoted key, 1 for the
    // colon, 4 for true).
    expected.replace(expected.find("\"from_site\":true"), 16, "\"from_site\":false");
    EXPECT_EQ(offline, expected);
    // Asking while the site is down still answers ok; the connection failure is carried in problem
    // rather than as an err line.
    const std::string asked = test::run_probe(site.documents(), "published {\"ask\":true}\n", options);
    EXPECT_NE(asked.find("\"problem\":\"localhost could not be reached: no connection could be made."), std::string::npos)
        << asked;

    // The built-in key did not sign the test images: the probe without --public-key refuses them.
    fs::remove(kept);
    // The kept list still names 0.3.0, so with no image on disk and no fetch the offer list is
    // empty and the problem names the missing version.
    const std::string built_in = test::run_probe(
        site.documents(), "published {\"ask\":false}\n",
        "--firmware-site '" + site.list_url() + "' --ca-file '" + site.server().ca_file() + "'");
    EXPECT_EQ(built_in, "ok 1 {\"from_site\":false,\"offers\":[],\"problem\":\"Firmware 0.3.0 for ZEP rev B is listed, but "
                        "there is no good copy of it on this computer yet.\"}\n");
}

// A fresh empty Documents folder and no site options: the argument check fails before any firmware
// work, and the answer is an err line.
TEST(PublishedProbe, TheArgumentIsRequired) {
    test::TempDir documents;
    EXPECT_EQ(test::run_probe(documents.path(), "published {}\n"),
              "err 1 \"invalid args `ask` for command `published`: command published missing required key ask\"\n");
}

}  // namespace
}  // namespace skyvane

#include <nlohmann/json.hpp>

#include "support/probe_session.hpp"

namespace skyvane {
namespace {

// Scans a session's output lines in order. With steps given, each "event progress" line is
// recorded as "step done"; the first ok or err line ends the scan and yields its payload wrapped
// under that word. Returns null when neither appears.
nlohmann::json answer_of(const std::vector<std::string>& lines, std::vector<std::string>* steps = nullptr) {
    for (const auto& line : lines) {
        if (steps && line.rfind("event progress ", 0) == 0) {
            // 15 is the length of "event progress " with its trailing space.
            const auto p = nlohmann::json::parse(line.substr(15));
            steps->push_back(p["step"].get<std::string>() + " " + std::to_string(p["done"].get<int>()));
        }
        if (line.rfind("ok ", 0) == 0 || line.rfind("err ", 0) == 0) {
            // The payload starts after the second space: for "ok 1 {..}" the spaces are at 2 and
            // 4, so parsing starts at 5.
            auto value = nlohmann::json::parse(line.substr(line.find(' ', line.find(' ') + 1) + 1));
            // Only ok and err lines reach here, so the first letter tells them apart.
            return line[0] == 'o' ? nlohmann::json{{"ok", value}} : nlohmann::json{{"err", value}};
        }
    }
    return nullptr;
}

// A long-lived probe session on the simulated board: install fails until a published call has kept
// an image, then works with the site stopped, reporting progress and the new firmware identity.
TEST(PublishedProbe, InstallPublishedPutsTheKeptImageOnTheSimulatedBoard) {
    PublishedSite site;
    site.publish({{.file = "zep_b_0.3.1.uf2", .firmware = "0.3.1"}});
    test::ProbeSession probe(site.documents(), {"--manual-clock", "--firmware-site", site.list_url(), "--ca-file",
                                                site.server().ca_file(), "--public-key", test::maker_key_text()});
    const auto connected = answer_of(probe.call(R"(connect {"port":"sim"})"));
    ASSERT_TRUE(connected.contains("ok")) << connected;
    EXPECT_EQ(connected["ok"]["ident"]["firmware"]["hardware_rev"], "B");

    // Nothing is kept yet, so the install is refused before the board is touched.
    EXPECT_EQ(answer_of(probe.call(R"(install_published {"board":"B"})")),
              nlohmann::json({{"err", no_local_firmware_error("B")}}));
    const auto offered = answer_of(probe.call(R"(published {"ask":true})"));
    ASSERT_EQ(offered["ok"]["offers"].size(), 1u) << offered;

    site.stop_server();  // the install works from the kept files alone
    std::vector<std::string> steps;
    const auto installed = answer_of(probe.call(R"(install_published {"board":"B"})"), &steps);
    ASSERT_TRUE(installed.contains("ok")) << installed;
    EXPECT_EQ(installed["ok"]["port"], "sim");
    EXPECT_EQ(installed["ok"]["ident"]["firmware"],
              nlohmann::json::parse(R"({"hardware_rev":"B","version":{"major":0,"minor":3,"patch":1},"protocol":2})"));
    ASSERT_FALSE(steps.empty());
    // Progress runs from the image check to the final verify; each step's last event reports 100.
    EXPECT_EQ(steps.front(), "check 100");
    EXPECT_EQ(steps.back(), "verify 100");

    // Board text is matched exactly, so lowercase b finds no kept image even though B has one.
    EXPECT_EQ(answer_of(probe.call(R"(install_published {"board":"b"})")),
              nlohmann::json({{"err", no_local_firmware_error("b")}}));
    const auto no_board = answer_of(probe.call("install_published {}"));
    ASSERT_TRUE(no_board.contains("err"));
    // Only the prefix is pinned; the rest of the message comes from the argument checking.
    EXPECT_EQ(no_board["err"].get<std::string>().rfind("invalid args `board` for command `install_published`: ", 0), 0u);
}

// Two revisions whose names differ only in case, with images made and signed by a test key, are
// offered and kept separately, and installing B picks B's own image.
TEST(PublishedProbe, ARevisionInstallsItsOwnImageBesideOneThatDiffersOnlyInCase) {
    PublishedSite site;
    const test::SignedImages made(site);
    site.publish({made.image("B", "0.4.0"), made.image("b", "0.5.0")});
    test::ProbeSession probe(site.documents(), {"--manual-clock", "--firmware-site", site.list_url(), "--ca-file",
                                                site.server().ca_file(), "--public-key", made.key_text()});
    ASSERT_TRUE(answer_of(probe.call(R"(connect {"port":"sim"})")).contains("ok"));

    const auto offered = answer_of(probe.call(R"(published {"ask":true})"));
    ASSERT_TRUE(offered.contains("ok")) << offered;
    EXPECT_EQ(offered["ok"]["problem"], nullptr);
    std::vector<std::string> offers;
    for (const auto& offer : offered["ok"]["offers"])
        offers.push_back(offer["board"].get<std::string>() + " " + offer["name"].get<std::string>());
    // Both saved names use rev-b, so only the version keeps the two files apart on disk.
    EXPECT_EQ(offers, (std::vector<std::string>{"B ZEP_rev-b_firmware_0.4.0.uf2", "b ZEP_rev-b_firmware_0.5.0.uf2"}));

    site.stop_server();
    const auto installed = answer_of(probe.call(R"(install_published {"board":"B"})"));
    ASSERT_TRUE(installed.contains("ok")) << installed;
    EXPECT_EQ(installed["ok"]["ident"]["firmware"],
              nlohmann::json::parse(R"({"hardware_rev":"B","version":{"major":0,"minor":4,"patch":0},"protocol":2})"));
}

}  // namespace
}  // namespace skyvane

/*
 * Tests the reading of the firmware list and the helpers that choose from it and name what they
 * choose. parse_firmware_list either refuses a whole document with one of two fixed messages or
 * reads it, quietly dropping any entry it cannot use while keeping the order of the rest.
 * newest_entry_for_board picks the latest version for one board, cached_firmware_name builds the
 * name a download is saved under, and saved_name_taken_earlier finds newest entries whose saved
 * names collide. url_on_host checks that an image address shares the list's scheme and host. Lists
 * are built as JSON text from small helpers so that each case changes one thing.
 */
#include "firmware/firmware_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace skyvane {
namespace {

// Only board, firmware and url are set. The url serves as a tag that tells which entry a lookup
// returned.
Entry entry_of(std::string board, std::string firmware, std::string url = "") {
    Entry e;
    e.board = std::move(board);
    e.firmware = std::move(firmware);
    e.url = std::move(url);
    return e;
}

// As used below, L1 is the message for a document that cannot be read. L2 is the message for a
// correct format whose version is above what is read.
const std::string L1 = firmware_list_unreadable_text;
const std::string L2 = firmware_list_newer_text;

// A complete, valid entry. `extra` is inserted just before the closing brace to add or repeat
// members.
std::string entry_json(const std::string& board = "B", const std::string& firmware = "0.3.0",
                       const std::string& extra = "") {
    return R"({"board":")" + board + R"(","firmware":")" + firmware +
           R"(","protocol":2,"published":"2024-05-01","notes":"Better","url":"https://tarnwick.com/zep/b.uf2","size":1024,"signature":"c2ln")" +
           extra + "}";
}

// `head` replaces the format and version members; by default they are the expected format and
// version 1.
std::string list_json(const std::string& entries, const std::string& head = R"("format":"tarnwick.zep.firmware","version":1)") {
    return "{" + head + R"(,"firmware":[)" + entries + "]}";
}

// An empty message means the list must read.
struct ListCase {
    const char* name;
    std::string bytes;
    std::string message;  // empty: reads
};

// Any number of byte-order marks may open the document, but none may follow white space. White
// space may surround the single object, while text after it, a second value, UTF-16 or invalid
// UTF-8 inside a string are refused. Nesting 200 levels deep is refused as well.
TEST(ParseFirmwareList, ReadsOrRefusesWholeLists) {
    const std::string e = entry_json();
    const std::string bom = "\xEF\xBB\xBF";
    // The format must match exactly. The version must be a non-negative integer written without a
    // fraction, exponent or sign, so "-0" fails. 0 and 1 read, and anything higher gives L2 even
    // when "firmware" is missing or of the wrong type. A wrong format or broken JSON still gives
    // L1, so those checks come first.
    const ListCase cases[] = {
        {"plain", list_json(e), ""},
        {"one byte-order mark", bom + list_json(e), ""},
        {"three byte-order marks", bom + bom + bom + list_json(e), ""},
        {"a mark after white space", " " + bom + list_json(e), L1},
        {"white space around", " \r\n\t" + list_json(e) + "\n ", ""},
        {"UTF-16", std::string("\xFF\xFE{\0}\0", 6), L1},
        {"not UTF-8 inside a text", list_json(entry_json("B", "0.3.0", R"(,"x":"\xC3")")), L1},
        {"trailing text", list_json(e) + "x", L1},
        {"two values", list_json(e) + list_json(e), L1},
        {"empty", "", L1},
        {"an array", "[" + list_json(e) + "]", L1},
        {"format in capitals", list_json(e, R"("format":"Tarnwick.zep.firmware","version":1)"), L1},
        {"format with a space", list_json(e, R"("format":"tarnwick.zep.firmware ","version":1)"), L1},
        {"format missing", list_json(e, R"("version":1)"), L1},
        {"format a number", list_json(e, R"("format":1,"version":1)"), L1},
        {"format twice, last wrong", list_json(e, R"("format":"tarnwick.zep.firmware","format":"x","version":1)"), L1},
        {"format twice, last right", list_json(e, R"("format":"x","format":"tarnwick.zep.firmware","version":1)"), ""},
        {"version 0", list_json(e, R"("format":"tarnwick.zep.firmware","version":0)"), ""},
        {"version 2", list_json(e, R"("format":"tarnwick.zep.firmware","version":2)"), L2},
        {"version 2, no firmware", R"({"format":"tarnwick.zep.firmware","version":2})", L2},
        {"version 2, firmware broken", R"({"format":"tarnwick.zep.firmware","version":7,"firmware":5})", L2},
        {"version 2, wrong format", R"({"format":"other","version":2,"firmware":[]})", L1},
        {"version 2, bad JSON", R"({"format":"tarnwick.zep.firmware","version":2,"firmware":[)", L1},
        {"version 1.0", list_json(e, R"("format":"tarnwick.zep.firmware","version":1.0)"), L1},
        {"version 2.0", list_json(e, R"("format":"tarnwick.zep.firmware","version":2.0)"), L1},
        {"version 1e0", list_json(e, R"("format":"tarnwick.zep.firmware","version":1e0)"), L1},
        {"version as text", list_json(e, R"("format":"tarnwick.zep.firmware","version":"1")"), L1},
        {"version -1", list_json(e, R"("format":"tarnwick.zep.firmware","version":-1)"), L1},
        {"version -0", list_json(e, R"("format":"tarnwick.zep.firmware","version":-0)"), L1},
        {"version missing", list_json(e, R"("format":"tarnwick.zep.firmware")"), L1},
        {"firmware missing", R"({"format":"tarnwick.zep.firmware","version":1})", L1},
        {"firmware an object", R"({"format":"tarnwick.zep.firmware","version":1,"firmware":{}})", L1},
        {"firmware null", R"({"format":"tarnwick.zep.firmware","version":1,"firmware":null})", L1},
        {"no entries", list_json(""), ""},
        {"size as digits", list_json(R"({"board":"B","firmware":"0.3.0","protocol":2,"url":"u","size":"1024","signature":"s"})"), L1},
        {"protocol 2.0", list_json(R"({"board":"B","firmware":"0.3.0","protocol":2.0,"url":"u","size":1024,"signature":"s"})"), L1},
        {"protocol too wide", list_json(R"({"board":"B","firmware":"0.3.0","protocol":4294967296,"url":"u","size":1024,"signature":"s"})"), L1},
        {"size negative", list_json(R"({"board":"B","firmware":"0.3.0","protocol":2,"url":"u","size":-1,"signature":"s"})"), L1},
        {"no url", list_json(R"({"board":"B","firmware":"0.3.0","protocol":2,"size":1024,"signature":"s"})"), L1},
        {"no signature", list_json(R"({"board":"B","firmware":"0.3.0","protocol":2,"url":"u","size":1024})"), L1},
        {"board a number", list_json(R"({"board":2,"firmware":"0.3.0","protocol":2,"url":"u","size":1024,"signature":"s"})"), L1},
        {"published null", list_json(R"({"board":"B","firmware":"0.3.0","protocol":2,"published":null,"url":"u","size":1024,"signature":"s"})"), L1},
        {"notes null", list_json(R"({"board":"B","firmware":"0.3.0","protocol":2,"notes":null,"url":"u","size":1024,"signature":"s"})"), L1},
        {"an entry a number", list_json(e + ",3"), L1},
        {"bad entry after good", list_json(e + R"(,{"board":"C"})"), L1},
        {"array form", list_json(R"(["B","0.3.0",2,"","","u",1024,"s"])"), ""},
        {"array form of 7", list_json(R"(["B","0.3.0",2,"","","u",1024])"), L1},
        {"array form of 9", list_json(R"(["B","0.3.0",2,"","","u",1024,"s","x"])"), L1},
        {"array form, null notes", list_json(R"(["B","0.3.0",2,"",null,"u",1024,"s"])"), L1},
        {"too deep", list_json(e + ",{\"x\":" + std::string(200, '[') + std::string(200, ']') + "}"), L1},
        // A member given twice counts with its last occurrence, whatever the earlier one held.
        {"version twice, first a text", list_json(e, R"("format":"tarnwick.zep.firmware","version":"x","version":1)"), ""},
        {"version twice, first -1", list_json(e, R"("format":"tarnwick.zep.firmware","version":-1,"version":0)"), ""},
        {"version twice, first 1.5", list_json(e, R"("format":"tarnwick.zep.firmware","version":1.5,"version":1)"), ""},
        {"version twice, last a text", list_json(e, R"("format":"tarnwick.zep.firmware","version":1,"version":"1")"), L1},
        {"version twice, last 2", list_json(e, R"("format":"tarnwick.zep.firmware","version":"x","version":2)"), L2},
        {"entry member twice, first of another type",
         list_json(R"({"board":2,"board":"B","firmware":null,"firmware":"0.3.0","protocol":2.0,"protocol":2,"published":null,"published":"p","notes":[],"notes":"n","url":{},"url":"u","size":"1","size":1,"signature":true,"signature":"s"})"),
         ""},
        {"entry member twice, last of another type",
         list_json(R"({"board":"B","firmware":"0.3.0","protocol":2,"url":"u","size":1,"size":"1","signature":"s"})"), L1},
        {"entry member twice, last null",
         list_json(R"({"board":"B","firmware":"0.3.0","protocol":2,"notes":"n","notes":null,"url":"u","size":1,"signature":"s"})"), L1},
        {"entry member twice, first bad JSON",
         list_json(R"({"board":"B","firmware":"0.3.0","protocol":2,"url":"u","size":01,"size":1,"signature":"s"})"), L1},
    };
    // Each entry must have the right member types. "published" and "notes" may be left out but not
    // null, protocol must fit 32 bits, and the array form must have exactly eight elements. A
    // repeated member counts by its last value, though every earlier value must still be valid
    // JSON.
    for (const auto& c : cases) {
        const auto list = parse_firmware_list(c.bytes);
        if (c.message.empty())
            EXPECT_TRUE(list) << c.name << ": " << list.error();
        else
            EXPECT_EQ(list ? std::string("(read)") : list.error(), c.message) << c.name;
    }
}

// Values are kept verbatim: no trimming of url or notes, the leading zero in "01.2.3" is kept, and
// unknown members are ignored. published and notes default to empty.
TEST(ParseFirmwareList, KeepsEntriesExactlyAsWritten) {
    const std::string list = list_json(
        R"({"signature":"c2ln","size":9,"url":"https://h/x","protocol":4294967295,"firmware":"01.2.3","board":"b0Z","extra":{"a":[1,null]},"size":18})"
        R"(,["C","1.0.0",2,"when","what","u",8388608,"s"])"
        R"(,{"board":"D","firmware":"1.0.0","protocol":1,"url":" u ","size":1,"signature":"s","notes":" n "})");
    const auto read = parse_firmware_list(list);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->format, "tarnwick.zep.firmware");
    EXPECT_EQ(read->version, 1u);
    ASSERT_EQ(read->firmware.size(), 3u);
    const Entry& a = read->firmware[0];
    EXPECT_EQ(a.board, "b0Z");
    EXPECT_EQ(a.firmware, "01.2.3");
    // 4294967295 is the largest unsigned 32-bit value, one below the protocol refused above.
    EXPECT_EQ(a.protocol, 4294967295u);
    EXPECT_EQ(a.size, 18u);  // the last occurrence counts
    EXPECT_EQ(a.published, "");
    EXPECT_EQ(a.notes, "");
    // The array form is ordered board, firmware, protocol, published, notes, url, size, signature.
    EXPECT_EQ(read->firmware[1].published, "when");
    EXPECT_EQ(read->firmware[1].notes, "what");
    EXPECT_EQ(read->firmware[2].url, " u ");
    EXPECT_EQ(read->firmware[2].notes, " n ");
}

// Both in the head ("version":[1] before 1) and in an entry, only the last occurrence of a member
// decides. An earlier value of another type or out of range does not matter.
TEST(ParseFirmwareList, TheLastOccurrenceOfAMemberGivesItsValue) {
    const auto read = parse_firmware_list(list_json(
        R"({"board":"C","board":7,"board":"B","firmware":"1.0.0","firmware":"0.3.0","protocol":-1,"protocol":2,"notes":null,"notes":"last","url":"u","size":5,"size":1024,"signature":"s"})",
        R"("format":"tarnwick.zep.firmware","version":[1],"version":1)"));
    ASSERT_TRUE(read) << read.error();
    ASSERT_EQ(read->firmware.size(), 1u);
    const Entry& entry = read->firmware[0];
    EXPECT_EQ(entry.board, "B");
    EXPECT_EQ(entry.firmware, "0.3.0");
    EXPECT_EQ(entry.protocol, 2u);
    EXPECT_EQ(entry.notes, "last");
    EXPECT_EQ(entry.size, 1024u);
}

TEST(ParseFirmwareList, DropsUnusableEntriesAndKeepsTheOrder) {
    std::string entries;
    // An entry is dropped for any one of these: size 0, size one above the 8388608 that is kept, a
    // board longer than four characters, empty or outside ASCII, a two-part version, an empty url
    // or an empty signature.
    const std::string dropped[] = {
        R"({"board":"B","firmware":"0.3.0","protocol":2,"url":"u","size":0,"signature":"s"})",
        R"({"board":"B","firmware":"0.3.0","protocol":2,"url":"u","size":8388609,"signature":"s"})",
        R"({"board":"rev-B","firmware":"0.3.0","protocol":2,"url":"u","size":1,"signature":"s"})",
        R"({"board":"","firmware":"0.3.0","protocol":2,"url":"u","size":1,"signature":"s"})",
        R"({"board":"ABCDE","firmware":"0.3.0","protocol":2,"url":"u","size":1,"signature":"s"})",
        "{\"board\":\"\xC3\x84\",\"firmware\":\"0.3.0\",\"protocol\":2,\"url\":\"u\",\"size\":1,\"signature\":\"s\"}",
        R"({"board":"B","firmware":"1.2","protocol":2,"url":"u","size":1,"signature":"s"})",
        R"({"board":"B","firmware":"0.3.0","protocol":2,"url":"","size":1,"signature":"s"})",
        R"({"board":"B","firmware":"0.3.0","protocol":2,"url":"u","size":1,"signature":""})",
    };
    // The size is exactly the largest kept, and protocol is not checked, so 9 passes here and 0
    // passes on the last entry.
    entries += R"({"board":"A1","firmware":"1.0.0","protocol":9,"url":"u","size":8388608,"signature":"s"})";
    for (const auto& d : dropped) entries += "," + d;
    entries += R"(,{"board":"ZZZZ","firmware":"2.0.0","protocol":0,"url":"u","size":1,"signature":"s"})";
    const auto read = parse_firmware_list(list_json(entries));
    ASSERT_TRUE(read) << read.error();
    // Only the first and last entries survive, and they keep their order.
    ASSERT_EQ(read->firmware.size(), 2u);
    EXPECT_EQ(read->firmware[0].board, "A1");
    EXPECT_EQ(read->firmware[1].board, "ZZZZ");
}

// Versions compare part by part as numbers, so 1.10.0 beats 1.9.9, which beats 1.2.0. Of equal
// versions the later entry wins, so "fourth" is chosen over "second". The board must match
// exactly, case included.
TEST(NewestEntryForBoard, ComparesVersionsAsNumbersAndPrefersTheLaterOfEquals) {
    std::vector<Entry> entries(5);
    entries[0] = entry_of("B", "1.2.0", "first");
    entries[1] = entry_of("B", "1.10.0", "second");
    entries[2] = entry_of("C", "9.0.0", "third");
    entries[3] = entry_of("B", "1.10.0", "fourth");
    entries[4] = entry_of("B", "1.9.9", "fifth");
    ASSERT_NE(newest_entry_for_board(entries, "B"), nullptr);
    EXPECT_EQ(newest_entry_for_board(entries, "B")->url, "fourth");
    EXPECT_EQ(newest_entry_for_board(entries, "C")->url, "third");
    EXPECT_EQ(newest_entry_for_board(entries, "b"), nullptr);
    EXPECT_EQ(newest_entry_for_board(entries, "c"), nullptr);
    // A revision in the other case is another revision, whatever its version.
    entries[4].board = "b";
    entries[4].firmware = "1.10.0";
    EXPECT_EQ(newest_entry_for_board(entries, "B")->url, "fourth");
    EXPECT_EQ(newest_entry_for_board(entries, "b")->url, "fifth");
    // A trailing space is not trimmed, and an empty list gives nullptr.
    EXPECT_EQ(newest_entry_for_board(entries, "B "), nullptr);
    EXPECT_EQ(newest_entry_for_board({}, "B"), nullptr);

    // Any readable version beats an unreadable one. When none is readable, the later entry wins,
    // just as with equal versions.
    std::vector<Entry> odd(3);
    odd[0] = entry_of("B", "x", "unreadable");
    odd[1] = entry_of("B", "0.0.1", "readable");
    odd[2] = entry_of("B", "y", "unreadable too");
    EXPECT_EQ(newest_entry_for_board(odd, "B")->url, "readable");
    odd.erase(odd.begin() + 1);
    EXPECT_EQ(newest_entry_for_board(odd, "B")->url, "unreadable too");
}

// The board is lower-cased and the version is written out again from its numbers, so "0.03.0"
// becomes "0.3.0". A version that cannot be read, such as "1.2", becomes "unknown".
TEST(CachedFirmwareName, SmallLettersAndTheVersionWrittenAgain) {
    struct Case {
        std::string board, firmware, name;
    };
    const Case cases[] = {
        {"B", "0.3.0", "ZEP_rev-b_firmware_0.3.0.uf2"},
        {"B", "1.2.3", "ZEP_rev-b_firmware_1.2.3.uf2"},
        {"B", "0.03.0", "ZEP_rev-b_firmware_0.3.0.uf2"},
        {"Ab9", "10.0.7", "ZEP_rev-ab9_firmware_10.0.7.uf2"},
        {"B", "1.2", "ZEP_rev-b_firmware_unknown.uf2"},
    };
    for (const auto& c : cases) EXPECT_EQ(cached_firmware_name(entry_of(c.board, c.firmware)), c.name);
}

// Only each board's newest entry is ever saved. When two such entries give the same cached name,
// the one listed first keeps it and the other is reported. Position is that of the newest entry,
// not where the board first appears. Names can differ by version alone, as with "0.4.0" and
// "0.5.0", or collide after rewriting, as with "0.04.0".
TEST(SavedNameTakenEarlier, TheFirstListedOfTheNewestEntriesSharingANameKeepsIt) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> list;  // board, version
        std::vector<std::string> unused;                        // revisions whose newest entry is left unused
    };
    const Case cases[] = {
        {{{"B", "0.4.0"}, {"b", "0.5.0"}}, {}},
        {{{"B", "0.4.0"}, {"C", "0.4.0"}}, {}},
        {{{"B", "0.4.0"}, {"b", "0.4.0"}}, {"b"}},
        {{{"b", "0.4.0"}, {"B", "0.4.0"}}, {"B"}},
        {{{"B", "0.4.0"}, {"b", "0.04.0"}}, {"b"}},
        // b appears first, but B's newest entry comes before b's.
        {{{"b", "0.3.0"}, {"B", "0.4.0"}, {"b", "0.4.0"}}, {"b"}},
        // The later of equal versions is B's newest, after b's.
        {{{"B", "0.4.0"}, {"b", "0.4.0"}, {"B", "0.4.0"}}, {"B"}},
        // Only B's older entry shares b's name, and it is never saved.
        {{{"B", "0.4.0"}, {"b", "0.4.0"}, {"B", "0.5.0"}}, {}},
        {{{"B", "0.4.0"}, {"C", "0.4.0"}, {"b", "0.4.0"}, {"c", "0.4.0"}}, {"b", "c"}},
        {{{"Ab", "1.0.0"}, {"aB", "1.0.0"}, {"AB", "1.0.0"}, {"ab", "1.0.1"}}, {"aB", "AB"}},
    };
    for (const auto& c : cases) {
        std::vector<Entry> entries;
        std::vector<std::string> boards;
        // Boards are gathered once each, in order of first appearance, so that `unused` follows
        // that order.
        for (const auto& [board, version] : c.list) {
            entries.push_back(entry_of(board, version));
            if (std::find(boards.begin(), boards.end(), board) == boards.end()) boards.push_back(board);
        }
        std::vector<std::string> unused;
        for (const auto& board : boards)
            if (saved_name_taken_earlier(entries, *newest_entry_for_board(entries, board))) unused.push_back(board);
        std::string listed;
        // `listed` only labels a failure.
        for (const auto& [board, version] : c.list) listed += board + " " + version + ", ";
        EXPECT_EQ(unused, c.unused) << listed;
    }
}

// The image address must begin with the list's scheme, "://" and host, port included, exactly as
// written and followed by "/". Letter case, an explicit default port, a longer host name, a
// missing path slash, another scheme and relative addresses all fail. A list address with no
// scheme or with an empty host puts nothing on its host.
TEST(UrlOnHost, OnlyTheListsSchemeAndHostExactlyAsWritten) {
    const std::string list = "https://tarnwick.com/zep/firmware.json";
    struct Case {
        std::string list, image;
        bool on_host;
    };
    const Case cases[] = {
        {list, "https://tarnwick.com/zep/b.uf2", true},
        {list, "https://tarnwick.com/", true},
        {list, "https://tarnwick.com", false},
        {list, "HTTPS://tarnwick.com/zep/b.uf2", false},
        {list, "https://Tarnwick.com/zep/b.uf2", false},
        {list, "https://tarnwick.com:443/zep/b.uf2", false},
        {list, "https://tarnwick.com.evil.example/zep/b.uf2", false},
        {list, "https://tarnwick.community/b.uf2", false},
        {list, "http://tarnwick.com/zep/b.uf2", false},
        {list, "/zep/b.uf2", false},
        {"https://localhost:8443/zep/firmware.json", "https://localhost:8443/x", true},
        {"https://localhost:8443/zep/firmware.json", "https://localhost/x", false},
        {"https://tarnwick.com", "https://tarnwick.com/x", true},
        {"tarnwick.com/zep/firmware.json", "tarnwick.com/zep/b.uf2", false},
        {"https:///zep/firmware.json", "https:///zep/b.uf2", false},
    };
    for (const auto& c : cases) EXPECT_EQ(url_on_host(c.list, c.image), c.on_host) << c.list << " " << c.image;
}

}  // namespace
}  // namespace skyvane

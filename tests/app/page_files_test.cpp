/*
 * Checks the page files built into the program against the ui source folder. Each file must be
 * found by its key and decompress to the exact bytes on disk, and the table must hold no extra
 * files. Lookup goes through a slot table whose entries are 1-based indexes into the file array,
 * with 0 meaning empty, and a match also compares the full key. Other tests pin the script hashes,
 * the error text for damaged streams, the state texts the page script must contain, and content
 * types by extension.
 */
#include "app/page_files.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <filesystem>
#include <set>

#include "app/page_key_hash.hpp"
#include "board/live_view.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

const std::filesystem::path ui_dir = std::filesystem::path(SKYVANE_SOURCE_DIR) / "ui";

// Rebuilds the expected hash. Each CRLF pair becomes LF so the result does not depend on the
// checkout's line endings, while a lone CR is kept. The SHA-256 digest is then base64-encoded with
// padding and wrapped in the quoted sha256- form that Content Security Policy uses.
std::string hash_source_of_lf_form(std::string text) {
    std::string lf;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) lf += text[i];
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(lf.data()), lf.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

TEST(PageFiles, EveryFileOfThePageFolderIsEmbeddedAndReadsBackWhole) {
    const PageFileTable& table = embedded_page_files();
    std::set<std::string> on_disk;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ui_dir)) {
        if (!entry.is_regular_file()) continue;
        const std::string key = "/" + std::filesystem::relative(entry.path(), ui_dir).generic_string();
        on_disk.insert(key);
        const PageFile* file = find_page_file(table, key);
        ASSERT_NE(file, nullptr) << key;
        // The compressed copy may be larger than the file by less than 16 bytes, which allows for
        // tiny or incompressible files.
        EXPECT_LT(file->compressed_size, file->size + 16) << key;
        const auto bytes = decompress_page_file(*file);
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        EXPECT_EQ(*bytes, test::read_file(entry.path())) << key;
    }
    // Counting both ways shows the table holds no file that is absent from the folder.
    EXPECT_EQ(table.file_count, on_disk.size());
    EXPECT_TRUE(on_disk.count("/index.html"));
}

// The live tiles keep room for every meaning of the board's state that the back end sends, so the
// page's copy of them must follow the back end's texts.
TEST(PageFiles, ThePageKeepsRoomForEveryStateMeaningTheBackEndSends) {
    const PageFile* script = find_page_file(embedded_page_files(), "/app.js");
    ASSERT_NE(script, nullptr);
    const auto text = decompress_page_file(*script);
    ASSERT_TRUE(text.ok()) << text.error();
    for (const auto state : {BoardState::safe, BoardState::qualify, BoardState::armed, BoardState::firing,
                             BoardState::lockout, BoardState::fault}) {
        // Each meaning is searched as a double-quoted literal, so text that only appears inside a
        // longer string does not pass.
        const std::string quoted = "\"" + std::string(board_state_meaning(state)) + "\"";
        EXPECT_NE(text->find(quoted), std::string::npos) << quoted;
    }
}

TEST(PageFiles, ScriptHashesFollowThePageOrderOverTheLfForm) {
    ASSERT_GE(sodium_init(), 0);
    const PageFileTable& table = embedded_page_files();
    std::vector<std::string> expected;
    // The order is help.js, app.js, chart.js, skipping any file that does not exist, and the table
    // must list its hashes in exactly that order.
    for (const char* name : {"help.js", "app.js", "chart.js"})
        if (std::filesystem::exists(ui_dir / name)) expected.push_back(hash_source_of_lf_form(test::read_file(ui_dir / name)));
    std::vector<std::string> got(table.script_hashes, table.script_hashes + table.script_hash_count);
    EXPECT_EQ(got, expected);
    // 53 characters: 7 for sha256-, 44 base64 characters for the 32-byte digest, and the two
    // quotes.
    for (const auto& h : got) EXPECT_EQ(h.size(), 53u) << h;
}

TEST(PageFiles, LookupFindsOnlyExactKeys) {
    const PageFileTable& table = embedded_page_files();
    // Missing or doubled slashes, case changes, trailing slashes, query strings and .. are not
    // normalized, so only the exact key matches.
    for (const char* key : {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/index.html/", "//index.html",
                            "/index.html?x=1", "/../index.html", "/nothing.js"})
        EXPECT_EQ(find_page_file(table, key), nullptr) << key;
    const PageFile* index = find_page_file(table, "/index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->key, "/index.html");
}

TEST(PageFiles, SlotCollisionComparesTheKey) {
    // Two keys forced into one table whose only slot entry is the first file.
    static const unsigned char empty_stream[] = {0x3b};  // a brotli stream of zero bytes
    const PageFile files[] = {{"/a.css", empty_stream, sizeof empty_stream, 0}};
    std::uint16_t slots[8] = {};
    // The slot is the key's hash under the same first argument the table carries, masked to the 8
    // slots; the value 1 names the first file.
    slots[page_key_hash(7, "/a.css") & 7] = 1;
    const PageFileTable table{files, 1, slots, 8, 7, nullptr, 0};
    ASSERT_NE(find_page_file(table, "/a.css"), nullptr);
    EXPECT_EQ(decompress_page_file(*find_page_file(table, "/a.css")).value(), "");
    // Even if one of these keys lands on the same slot, it is rejected because the stored key is
    // compared.
    for (const char* other : {"/b.css", "/a.cs", "/a.css "})
        EXPECT_EQ(find_page_file(table, other), nullptr) << other;
    // With a slot count of 0, nothing is found, even a key that is present.
    const PageFileTable no_slots{files, 1, slots, 0, 7, nullptr, 0};
    EXPECT_EQ(find_page_file(no_slots, "/a.css"), nullptr);
}

TEST(PageFiles, DamagedStreamIsAnError) {
    static const unsigned char junk[] = {0xff, 0xff, 0xff, 0x00, 0x12};
    const PageFile damaged{"/app.js", junk, sizeof junk, 40};
    const auto bytes = decompress_page_file(damaged);
    ASSERT_FALSE(bytes.ok());
    EXPECT_EQ(bytes.error(), "The page file /app.js is damaged in this copy of Skyvane.");
    // A stream shorter than the recorded size is damaged too.
    static const unsigned char empty_stream[] = {0x3b};
    EXPECT_FALSE(decompress_page_file(PageFile{"/x.js", empty_stream, 1, 3}).ok());
}

TEST(PageFiles, ContentTypeByExtension) {
    const std::pair<const char*, const char*> cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/chart.js", "text/javascript; charset=utf-8"},
        {"/styles.css", "text/css; charset=utf-8"},
        {"/skyvane.css", "text/css; charset=utf-8"},
        {"/logo.png", "image/png"},
        {"/LOGO.PNG", "image/png"},
        {"/icon.svg", "image/svg+xml; charset=utf-8"},
        {"/data.json", "application/json; charset=utf-8"},
        {"/README", "application/octet-stream"},
        {"/dir.d/README", "application/octet-stream"},
        {"/archive.tar.gz", "application/octet-stream"},
    };
    // The type follows the last extension, compared without regard to case. An unknown or missing
    // extension gets application/octet-stream, and that includes .gz after .tar and a dot that
    // appears only in a folder name.
    for (const auto& [key, type] : cases) EXPECT_EQ(content_type_for(key), type) << key;
}

}  // namespace
}  // namespace skyvane

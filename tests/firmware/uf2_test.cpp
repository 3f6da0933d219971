/*
 * Checks read_uf2, which turns UF2 file bytes into a FirmwareImage (identity, image size, program
 * block count, file size) or one fixed error text. Most files come from valid_blocks with one
 * field of one block spoiled, so each message traces to one check. The tests show the order of
 * work: blocks are checked in file order and the first failing one decides, program blocks are
 * placed by address with gaps filled, and the image is searched for a marker text that reads as an
 * identity. The JSON form of FirmwareImage and load_firmware_file's size and file-type rules are
 * covered too.
 */
#include "firmware/uf2.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "firmware/uf2_builder.hpp"
#include "core/files.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;
using test::uf2_blocks_for;
using test::uf2_bytes;
using test::Uf2Block;

// Hardware revision B, version 0.3.0, protocol 2, as the JSON test below spells out.
const Firmware rev_b{"B", Version{0, 3, 0}, 2};

// Eight blocks of a valid ZEP image, ready to be spoiled.
std::vector<Uf2Block> valid_blocks() {
    // 2048 bytes at 256 per block give eight blocks and a file of 8 × 512 = 4096 bytes.
    return uf2_blocks_for(test::zep_image(rev_b, 2048), 256);
}

TEST(ReadUf2, ReadsAValidFile) {
    const std::string file = uf2_bytes(valid_blocks());
    const auto image = read_uf2(file);
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->firmware, rev_b);
    EXPECT_EQ(image->size, 2048u);
    EXPECT_EQ(image->blocks, 8u);
    EXPECT_EQ(image->file_size, 8u * 512);
}

struct FailureCase {
    const char* name;
    std::function<std::string()> file;
    std::string message;
};

// One block changed by `spoil`, the others as they were.
std::string with_block(std::size_t index, const std::function<void(Uf2Block&)>& spoil) {
    // A fresh vector per call keeps one case's damage out of the others; at() throws on an index
    // past the eight blocks.
    auto blocks = valid_blocks();
    spoil(blocks.at(index));
    return uf2_bytes(blocks);
}

// A length that is not a multiple of 512 is refused before any block is read; a bad magic in block
// 0 means the file is no UF2 at all, while one in a later block names that block, counted from 0.
TEST(ReadUf2, RefusesEachKindOfBadFileWithItsMessage) {
    const std::string damaged3 = "The firmware file is damaged at block 3.";
    // Worked addresses: block 3 covers 0x10000300 to 0x100003FF, so block 4 moved to either
    // overlaps it; 0xFFFFFF80 + 256 wraps to 0x80 in 32 bits yet is refused; block 7 at
    // firmware_window_end - 255 with 256 bytes ends one byte past the window. A foreign family and
    // a cleared 0x2000 flag both give the other-processor text.
    const std::vector<FailureCase> cases = {
        {"empty", [] { return std::string(); }, uf2_not_blocks_text},
        {"1000 bytes", [] { return std::string(1000, 'x'); }, uf2_not_blocks_text},
        {"one block and a byte", [] { return uf2_bytes(valid_blocks()) + "x"; }, uf2_not_blocks_text},
        {"512 zero bytes", [] { return std::string(512, '\0'); }, uf2_not_uf2_text},
        {"first magic of block 0", [] { return with_block(0, [](Uf2Block& b) { b.magic0 ^= 1; }); }, uf2_not_uf2_text},
        {"final magic of block 3", [] { return with_block(3, [](Uf2Block& b) { b.magic_end = 0; }); }, damaged3},
        {"second magic of block 3", [] { return with_block(3, [](Uf2Block& b) { b.magic1 = 0; }); }, damaged3},
        {"family of block 2", [] { return with_block(2, [](Uf2Block& b) { b.family = 0x68ED2B88; }); },
         uf2_other_processor_text},
        {"family flag missing", [] { return with_block(2, [](Uf2Block& b) { b.flags = 0; }); },
         uf2_other_processor_text},
        {"payload size 0", [] { return with_block(3, [](Uf2Block& b) { b.size = 0; }); }, damaged3},
        {"payload size 477", [] { return with_block(3, [](Uf2Block& b) { b.size = 477; }); }, damaged3},
        {"block number skips", [] { return with_block(3, [](Uf2Block& b) { b.number = 4; }); }, damaged3},
        {"number of blocks", [] { return with_block(3, [](Uf2Block& b) { b.count = 9; }); }, damaged3},
        {"below the window", [] { return with_block(0, [](Uf2Block& b) { b.address = 0x0FFFFF00; }); },
         uf2_outside_window_text},
        {"address overflows", [] { return with_block(5, [](Uf2Block& b) { b.address = 0xFFFFFF80; }); },
         uf2_outside_window_text},
        {"one byte past the window",
         [] { return with_block(7, [](Uf2Block& b) { b.address = firmware_window_end - 255; }); },
         uf2_outside_window_text},
        {"only blocks not for main flash",
         [] {
             // Bit 0 marks a block as not for main flash; with every block so marked, no program
             // remains.
             auto blocks = valid_blocks();
             for (auto& b : blocks) b.flags |= 1;
             return uf2_bytes(blocks);
         },
         uf2_no_program_text},
        {"does not start at the window",
         [] { return uf2_bytes(uf2_blocks_for(test::zep_image(rev_b, 1024), 256, 0x10000100)); },
         uf2_not_at_start_text},
        {"same address twice", [] { return with_block(4, [](Uf2Block& b) { b.address = 0x10000300; }); },
         uf2_overlap_text},
        {"starts inside the previous block", [] { return with_block(4, [](Uf2Block& b) { b.address = 0x100003FF; }); },
         uf2_overlap_text},
        {"no marker", [] { return uf2_bytes(uf2_blocks_for(std::string(1024, '\x11'))); }, uf2_no_marker_text},
        {"marker that is no identity",
         [] { return uf2_bytes(uf2_blocks_for(std::string("ZEP-FW rev=B") + std::string(600, '\0'))); },
         uf2_no_marker_text},
    };
    for (const auto& c : cases) {
        const auto image = read_uf2(c.file());
        ASSERT_FALSE(image.ok()) << c.name;
        EXPECT_EQ(image.error(), c.message) << c.name;
    }
}

// Block 2 fails its family check before block 5 fails its magic, so block 2's message is reported.
TEST(ReadUf2, TheFirstFailingBlockInFileOrderDecides) {
    auto blocks = valid_blocks();
    blocks[2].family = 1;
    blocks[5].magic0 = 0;
    EXPECT_EQ(read_uf2(uf2_bytes(blocks)).error(), uf2_other_processor_text);
}

// A block with bit 0 set skips the family, size, number, count and address checks but keeps its
// place: it counts in file_size, 9 × 512, not in blocks, 8, and the other blocks are still
// numbered by file position including it.
TEST(ReadUf2, SkipsBlocksNotForMainFlashButStillCountsThem) {
    auto blocks = valid_blocks();
    Uf2Block other;  // fails every check but its magic numbers
    other.flags = 1;
    other.family = 0;
    other.size = 9999;
    other.number = 77;
    other.count = 3;
    other.address = 0x20000000;
    blocks.insert(blocks.begin() + 3, other);
    // renumber gives numbers 0 to 8 and count 9; the next two lines put back the skipped block's
    // own wrong values.
    test::renumber(blocks);
    blocks[3].number = 77;
    blocks[3].count = 3;
    const auto image = read_uf2(uf2_bytes(blocks));
    ASSERT_TRUE(image.ok()) << image.error();
    EXPECT_EQ(image->blocks, 8u);
    EXPECT_EQ(image->file_size, 9u * 512);

    // Its magic numbers are still checked.
    blocks[3].magic_end = 0;
    EXPECT_EQ(read_uf2(uf2_bytes(blocks)).error(), "The firmware file is damaged at block 3.");
}

TEST(ReadUf2, SortsBlocksAndFillsGapsWithErasedFlash) {
    // Blocks in reverse order with a gap of 1000 bytes between the two halves.
    const std::string image = test::zep_image(rev_b, 1024);
    auto blocks = uf2_blocks_for(image.substr(0, 512), 256);
    // The first 512 bytes sit at offset 0 and the rest at offset 1512, leaving a 1000-byte gap, so
    // the image spans 1512 + 512 = 2024 bytes; the identity text lies in the first half.
    auto tail = uf2_blocks_for(image.substr(512), 256, 0x10000000 + 1512);
    blocks.insert(blocks.end(), tail.begin(), tail.end());
    // With file order reversed, the read only succeeds if blocks are placed by address rather than
    // by position.
    std::reverse(blocks.begin(), blocks.end());
    test::renumber(blocks);
    const auto read = read_uf2(uf2_bytes(blocks));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->size, 2024u);
    EXPECT_EQ(read->blocks, 4u);
    EXPECT_EQ(read->firmware, rev_b);
}

// A 100-byte block at firmware_window_end - 100 ends exactly on the window's end and is taken, so
// the image spans the whole window; 101 bytes reach one byte past it.
TEST(ReadUf2, APayloadMayEndExactlyAtTheWindowsEnd) {
    auto blocks = valid_blocks();
    Uf2Block last;
    last.address = firmware_window_end - 100;
    last.size = 100;
    last.payload = std::string(100, '\x42');
    blocks.push_back(last);
    test::renumber(blocks);
    const auto read = read_uf2(uf2_bytes(blocks));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->size, firmware_window_end - firmware_window_start);

    blocks.back().size = 101;
    EXPECT_EQ(read_uf2(uf2_bytes(blocks)).error(), uf2_outside_window_text);
}

// Marker text runs over printable bytes only: the first marker's fw value is incomplete, the
// second is cut off by the 0x01 byte before any key, and the newline ends the text of `later`, so
// `third` is never read.
TEST(ReadUf2, TheFirstMarkerTextThatReadsAsAnIdentityWins) {
    const Firmware later{"C", Version{1, 2, 3}, 7};
    const Firmware third{"D", Version{9, 9, 9}, 9};
    std::string image = "ZEP-FW rev=B fw=0.3";  // unreadable
    image.push_back('\0');
    image += "xxZEP-FW";  // no keys at all
    image += "\x01" + firmware_text(later) + '\n' + firmware_text(third);
    const auto read = read_uf2(uf2_bytes(uf2_blocks_for(image)));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->firmware, later);
}

// No zero byte ends this text, so the marker text runs to the image's end; a cut-short "ZEP-F" is
// no marker at all.
TEST(ReadUf2, AMarkerAtTheVeryEndReadsUpToTheEnd) {
    const std::string image = std::string(300, '\xFF') + firmware_text(rev_b);
    const auto read = read_uf2(uf2_bytes(uf2_blocks_for(image, 476)));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->firmware, rev_b);
    EXPECT_EQ(read_uf2(uf2_bytes(uf2_blocks_for(std::string(300, '\xFF') + "ZEP-F"))).error(), uf2_no_marker_text);
}

// read_uf2 must agree with test::identity_marker_by_marker, which reads each marker's printable
// text alone, both on the identity found and on giving uf2_no_marker_text when there is none.
TEST(ReadUf2, TheMarkerSearchGivesWhatEachMarkerTextReadAloneGives) {
    // Markers that run into their first token, share tokens with later markers, or stand in the
    // value of another key; a key given twice counts with its later value.
    const std::string crafted[] = {
        "ZEP-FW rev=B fw=0.3.0 proto=2",
        "ZEP-FWrev=B fw=0.3.0 proto=2",
        "xxZEP-FWfw=0.3.0 rev=B proto=2",
        "ZEP-FWproto=2 fw=1.2.3 rev=",
        "ZEP-FW rev=B fw=0.3.0 proto=2 fw=bad",
        "ZEP-FW rev=B fw=bad ZEP-FW fw=1.2.3 proto=2",
        "ZEP-FW fw=1.2.3 proto=2 ZEP-FW rev=C",
        "ZEP-FW rev=B ZEP-FWfw=1.2.3 proto=2",
        "ZEP-FWfw=1.2.3ZEP-FWfw=4.5.6 proto=2 rev=D",
        "ZEP-FWrev=ZEP-FW fw=1.2.3 proto=+7",
        "ZEP-FW rev=B fw=1.2.3 proto=2ZEP-FW proto=3",
        "ZEP-FW rev=B fw=1.2.3 proto=2 rev=ZEP-FWproto=4",
        "ZEP-FWfw=1.2.3 ZEP-FWproto=9 rev=E",
        "ZEP-FW rev=B fw=0.3. ZEP-FW rev=B fw=0.3.",
        "ZEP-FW rev=B fw=1.2.3 proto=4294967296 ZEP-FWproto=5",
        std::string("ZEP-FW rev=B fw=1.2.3") + '\0' + "proto=2 ZEP-FW rev=F fw=2.0.0 proto=1",
        std::string("ZEP-FW rev=B\x7F fw=1.2.3 proto=2") + "\x1F" + "ZEP-FWrev=G fw=3.0.0 proto=3",
    };
    // Lets the final check refuse a run in which almost every comparison was between two failures.
    int identities = 0;  // texts that read as one
    const auto expect_same_as_marker_by_marker = [&identities](const std::string& image) {
        const auto read = read_uf2(uf2_bytes(uf2_blocks_for(image)));
        const auto expected = test::identity_marker_by_marker(image);
        identities += expected ? 1 : 0;
        EXPECT_EQ(read ? read->firmware : Firmware{}, expected.value_or(Firmware{})) << image;
        EXPECT_EQ(read ? std::string("(read)") : read.error(), expected ? "(read)" : uf2_no_marker_text) << image;
    };
    for (const std::string& text : crafted) expect_same_as_marker_by_marker(std::string(64, '\xFF') + text);
    // Texts made of these pieces at random, the same seed every run.
    const std::string_view pieces[] = {"ZEP-FW", "ZEP-FW ",  " rev=B", " rev=C",   " fw=1.2.3", " fw=4.5.6", " proto=2",
                                       " proto=3", " fw=1.2",  "rev=",   "fw=",      "proto=",    " ",         "1",
                                       "2.",       "+",        "=",      "x",        "ZEP-F",     "\n",
                                       std::string_view("\0", 1)};
    std::uint64_t seed = 0x5EEDu;
    // A 64-bit linear congruential step; only the upper 31 bits, after the shift by 33, are used.
    const auto next = [&seed] { return (seed = seed * 6364136223846793005u + 1442695040888963407u) >> 33; };
    for (int round = 0; round < 20000; ++round) {
        std::string image;
        for (auto n = next() % 40; n > 0; --n) image += pieces[next() % std::size(pieces)];
        // An empty image would make an empty file, which fails as not blocks rather than no
        // marker, so an empty draw becomes a single 0xFF byte.
        expect_same_as_marker_by_marker(image.empty() ? std::string(1, '\xFF') : image);
    }
    EXPECT_GT(identities, 500) << "too few of the texts read as an identity to compare the two searches";
}

TEST(ReadUf2, AFlashFullOfMarkersThatDoNotReadIsSearchedInOnePass) {
    // Every byte of the firmware window written with a marker text that does not read: each
    // marker's text runs over all the others. Read marker by marker, this took days; the
    // ctest time limit stops a search that is not linear.
    constexpr std::string_view crafted = "ZEP-FW rev=B fw=0.3.";
    const std::size_t window = firmware_window_end - firmware_window_start;
    std::string image;
    image.reserve(window);
    while (image.size() + crafted.size() <= window) image += crafted;
    EXPECT_EQ(read_uf2(uf2_bytes(uf2_blocks_for(image, 476))).error(), uf2_no_marker_text);

    // The same with a readable identity after a zero byte at the very end.
    const Firmware last{"C", Version{1, 2, 3}, 2};
    // The leading zero byte ends the repeated text before the identity, so the identity's marker
    // is read on its own.
    const std::string identity = '\0' + firmware_text(last);
    image.replace(image.size() - identity.size(), identity.size(), identity);
    const auto read = read_uf2(uf2_bytes(uf2_blocks_for(image, 476)));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->firmware, last);
}

TEST(FirmwareImageJson, WritesItsMembersInOrder) {
    JsonWriter out;
    serialize_firmware_image(out, FirmwareImage{rev_b, 4096, 16, 8192});
    EXPECT_EQ(out.text(),
              "{\"firmware\":{\"hardware_rev\":\"B\",\"version\":{\"major\":0,\"minor\":3,\"patch\":0},"
              "\"protocol\":2},\"size\":4096,\"blocks\":16,\"file_size\":8192}");
}

TEST(LoadFirmwareFile, ReadsUpToThirtyTwoMebibytesAndRefusesMore) {
    test::TempDir dir;
    const fs::path file = dir.path() / "big.uf2";
    test::write_file(file, "");
    // resize_file makes a file of exactly the limit without writing its bytes; one byte more is
    // refused.
    fs::resize_file(file, max_firmware_file_bytes);
    const auto read = load_firmware_file(file);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->size(), max_firmware_file_bytes);

    fs::resize_file(file, max_firmware_file_bytes + 1);
    EXPECT_EQ(load_firmware_file(file).error(), firmware_file_too_large_text);
    // Refused for its size alone: even an unreadable file of that size is not opened.
    fs::permissions(file, fs::perms::none);
    if (::geteuid() != 0) {
        EXPECT_EQ(load_firmware_file(file).error(), firmware_file_too_large_text);
    }
}

// A link is refused even when it points at a regular file; a FIFO and /dev/zero give "not a
// regular file", while a directory fails with the system's EISDIR text.
TEST(LoadFirmwareFile, ReadsOnlyRegularFiles) {
    test::TempDir dir;
    const fs::path real = dir.path() / "real.uf2";
    test::write_file(real, "bytes");
    EXPECT_EQ(load_firmware_file(real).value(), "bytes");

    const fs::path missing = dir.path() / "gone.uf2";
    EXPECT_EQ(load_firmware_file(missing).error(), "Could not read " + missing.string() + ": " + os_error_text(ENOENT));

    const fs::path link = dir.path() / "link.uf2";
    fs::create_symlink(real, link);
    EXPECT_EQ(load_firmware_file(link).error(),
              "Could not read " + link.string() + ": it is a symbolic link, and Skyvane does not open links");

    const fs::path pipe = dir.path() / "pipe.uf2";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(load_firmware_file(pipe).error(), "Could not read " + pipe.string() + ": it is not a regular file");

    EXPECT_EQ(load_firmware_file("/dev/zero").error(), "Could not read /dev/zero: it is not a regular file");
    EXPECT_EQ(load_firmware_file(dir.path()).error(),
              "Could not read " + dir.path().string() + ": " + os_error_text(EISDIR));
}

}  // namespace
}  // namespace skyvane

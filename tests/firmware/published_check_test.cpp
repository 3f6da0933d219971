/*
 * Tests check_published_firmware, which takes a listed entry, the downloaded bytes and a key text.
 * It returns either a parsed image or a single refusal that names the first check that failed. The
 * cases fix the order of the checks: the size against the listing, then the signature, then the
 * UF2 form, then the identity written inside the file against the listing.
 */
#include "firmware/published_check.hpp"

#include <gtest/gtest.h>

#include "firmware/firmware_fixtures.hpp"

namespace skyvane {
namespace {

using test::fixture;
using test::fixture_entry;

// Every refusal starts with this label, which is built from the listed version and revision.
const std::string label = "Firmware 0.3.0 for ZEP rev B from the maker's web site";

std::string not_signed(const std::string& reason) {
    return label + " is not signed by Tarnwick: " + reason + ". It is not used.";
}

// The default label fits entries that list 0.3.0. A listing whose version does not read passes its
// own label.
std::string not_listed(const std::string& identity, const std::string& l = label) {
    return l + " is not what the site lists: inside, the file says \"" + identity + "\". It is not used.";
}

TEST(CheckPublishedFirmware, AcceptsTheMakersImage) {
    const auto image = check_published_firmware(fixture_entry("zep_b_0.3.0.uf2"), fixture("zep_b_0.3.0.uf2"),
                                                test::maker_key_text());
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->firmware.hardware_rev, "B");
    EXPECT_EQ(image->file_size, 1024u);
    // 1024 bytes are exactly two 512-byte blocks.
    EXPECT_EQ(image->blocks, 2u);
}

TEST(CheckPublishedFirmware, NamesTheFirstCheckThatFails) {
    const std::string good = fixture("zep_b_0.3.0.uf2");
    const std::string key = test::maker_key_text();
    std::string changed = good;
    // Flips one bit of byte 900, inside the second block. The size stays the same, so the
    // signature check is the one that fails.
    changed[900] ^= 0x40;
    // The key file without its first line, encoded again. The key line on its own does not count
    // as a usable key.
    const std::string key_line_only = test::base64(fixture("maker.pub").substr(fixture("maker.pub").find('\n') + 1));

    struct Case {
        const char* name;
        Entry entry;
        std::string bytes;
        std::string key;
        std::string message;
    };
    Entry legacy = fixture_entry("zep_b_0.3.0.uf2");
    legacy.signature = test::signature_text("zep_b_0.3.0.uf2.legacy.minisig");
    Entry other_key = fixture_entry("zep_b_0.3.0.uf2");
    other_key.signature = test::signature_text("zep_b_0.3.0.uf2.other.minisig");
    Entry unreadable = fixture_entry("zep_b_0.3.0.uf2");
    unreadable.signature = test::base64("untrusted comment: nothing\n");
    Entry unpadded = fixture_entry("zep_b_0.3.0.uf2");
    unpadded.signature.pop_back();
    Entry wrapped = fixture_entry("zep_b_0.3.0.uf2");
    // Whitespace around the signature is ignored, but a line end inside it (as in broken below)
    // makes it unreadable.
    wrapped.signature = " \n" + wrapped.signature + "\r\n";
    Entry broken = fixture_entry("zep_b_0.3.0.uf2");
    broken.signature.insert(20, "\n");
    Entry not_uf2 = fixture_entry("not_firmware.bin");
    Entry short_by_one = fixture_entry("zep_b_0.3.0.uf2");
    short_by_one.size = 1023;

    // "one byte long, no key" shows that the size is checked before a key is needed. A listed
    // version of 0.03.0 still matches the 0.3.0 inside, while 0.3 does not read and the label
    // repeats it as written. A lowercase b inside is refused against the listed B.
    const Case cases[] = {
        {"one byte short", fixture_entry("zep_b_0.3.0.uf2"), good.substr(0, 1023), key,
         label + " is 1023 bytes long, not the 1024 the site lists. It is not used."},
        {"one byte long, no key", fixture_entry("zep_b_0.3.0.uf2"), good + "x", "",
         label + " is 1025 bytes long, not the 1024 the site lists. It is not used."},
        {"list says shorter", short_by_one, good, key,
         label + " is 1024 bytes long, not the 1023 the site lists. It is not used."},
        {"no key", fixture_entry("zep_b_0.3.0.uf2"), good, "", not_signed("this copy of Skyvane has no key to check it with")},
        {"key line only", fixture_entry("zep_b_0.3.0.uf2"), good, key_line_only,
         not_signed("this copy of Skyvane has no key to check it with")},
        {"key with white space", fixture_entry("zep_b_0.3.0.uf2"), good, "\t" + key + "\n", ""},
        {"signature with white space", wrapped, good, key, ""},
        {"signature broken by a line end", broken, good, key, not_signed("its signature cannot be read")},
        {"signature without padding", unpadded, good, key, not_signed("its signature cannot be read")},
        {"not a signature file", unreadable, good, key, not_signed("its signature cannot be read")},
        {"one byte changed", fixture_entry("zep_b_0.3.0.uf2"), changed, key,
         not_signed("the signature does not match the file")},
        {"legacy signature", legacy, good, key, not_signed("the signature does not match the file")},
        {"signed by another key", other_key, good, key, not_signed("the signature does not match the file")},
        {"checked with another key", fixture_entry("zep_b_0.3.0.uf2"), good, test::other_key_text(),
         not_signed("the signature does not match the file")},
        {"signed but not UF2", not_uf2, fixture("not_firmware.bin"), key,
         label + " is signed, but Skyvane will not install it. " + uf2_not_blocks_text},
        {"rev b inside", fixture_entry("zep_lower_b_0.3.0.uf2"), fixture("zep_lower_b_0.3.0.uf2"), key,
         not_listed("ZEP-FW rev=b fw=0.3.0 proto=2")},
        {"fw 0.3.1 inside", fixture_entry("zep_b_0.3.1.uf2"), fixture("zep_b_0.3.1.uf2"), key,
         not_listed("ZEP-FW rev=B fw=0.3.1 proto=2")},
        {"proto 3 inside", fixture_entry("zep_b_0.3.0_proto3.uf2"), fixture("zep_b_0.3.0_proto3.uf2"), key,
         not_listed("ZEP-FW rev=B fw=0.3.0 proto=3")},
        {"version written 0.03.0", fixture_entry("zep_b_0.3.0.uf2", "B", "0.03.0"), good, key, ""},
        {"version that does not read", fixture_entry("zep_b_0.3.0.uf2", "B", "0.3"), good, key,
         not_listed("ZEP-FW rev=B fw=0.3.0 proto=2", "Firmware 0.3 for ZEP rev B from the maker's web site")},
    };
    for (const auto& c : cases) {
        const auto image = check_published_firmware(c.entry, c.bytes, c.key);
        // An empty message means the case must be accepted. Otherwise the exact refusal is
        // compared, and "(accepted)" makes an unexpected pass show up as a mismatch.
        if (c.message.empty())
            EXPECT_TRUE(image) << c.name << ": " << image.error();
        else
            EXPECT_EQ(image ? std::string("(accepted)") : image.error(), c.message) << c.name;
    }
}

}  // namespace
}  // namespace skyvane

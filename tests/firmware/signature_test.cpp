/*
 * Checks the minisign handling used for firmware files: strict Base64 text decoding, reading key
 * and signature files, verifying a signature over image bytes, and a combined check of Base64
 * texts that names which input failed. Keys and signatures are parsed first and then handed to
 * verify_minisign, so each verification asserts that both fixtures parsed before judging the
 * result. The last test holds the built-in updater key to the same decoding and key rules.
 */
#include "firmware/signature.hpp"

#include <gtest/gtest.h>

#include "firmware/firmware_fixtures.hpp"
#include "core/app_config.hpp"

namespace skyvane {
namespace {

using test::base64;
using test::fixture;

// White space is trimmed only around the text; the padding must bring the length to a multiple of
// four, only the standard alphabet counts, and the decoded bytes must be valid UTF-8.
TEST(DecodeBase64Text, TakesOnlyCanonicalPaddedBase64) {
    struct Case {
        std::string text;
        std::optional<std::string> decoded;
    };
    // In "YQ==" one output byte uses eight of the twelve bits of "YQ"; Q has index 16, whose four
    // unused low bits are zero, while R has index 17 and sets one of them, so "YR==" is refused.
    const Case cases[] = {
        {"", std::string()},
        {"YQ==", std::string("a")},
        {"YWI=", std::string("ab")},
        {"YWJj", std::string("abc")},
        {" \t\r\nYWJj\n ", std::string("abc")},                  // white space around it
        {"\xC2\xA0YWJj\xE3\x80\x80", std::string("abc")},         // no-break and ideographic space
        {"YQ", std::nullopt},                                     // padding missing
        {"YQ=", std::nullopt},
        {"YR==", std::nullopt},                                   // unused bits not zero
        {"YW\nJj", std::nullopt},                                 // a line break inside
        {"YW Jj", std::nullopt},
        {"YWJj=", std::nullopt},                                  // trailing text
        {"YWJj YQ==", std::nullopt},
        {"YW-j", std::nullopt},                                   // URL-safe alphabet
        {"/w==", std::nullopt},                                   // decodes to 0xFF: not UTF-8
        {"w6k=", std::string("\xC3\xA9")},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_base64_text(c.text), c.decoded) << c.text;
}

// key_id holds the id least significant byte first, so the test prints key_id[7] down to key_id[0]
// as 16 uppercase hex digits and looks for them in the comment line.
TEST(MinisignPublicKey, ReadsTheKeyFileMadeByMinisign) {
    const auto key = parse_minisign_public_key(fixture("maker.pub"));
    ASSERT_TRUE(key) << key.error();
    // The comment names the key id in hexadecimal, most significant byte first.
    const std::string comment = fixture("maker.pub").substr(0, fixture("maker.pub").find('\n'));
    char id[17];
    // Each call writes two digits and a zero byte that the next call overwrites; the last call's
    // zero ends the string.
    for (int i = 0; i < 8; ++i) std::snprintf(id + 2 * i, 3, "%02X", key->key_id[7 - i]);
    EXPECT_NE(comment.find(id), std::string::npos) << comment;
}

TEST(MinisignPublicKey, RefusesWhatIsNotAKeyFile) {
    const std::string file = fixture("maker.pub");
    // 56 Base64 characters carry 42 bytes: two algorithm bytes, an eight-byte key id and a 32-byte
    // key.
    const std::string key_line = file.substr(file.find('\n') + 1, 56);
    const std::string refused[] = {
        "",
        key_line,                                        // the key line without its comment line
        "untrusted comment: x\n" + key_line + "=",       // trailing text
        "untrusted comment: x\n" + key_line.substr(4),   // too short
        "untrusted comment: x\n" + fixture("zep_b_0.3.0.uf2.minisig").substr(55, 100),  // a signature line
    };
    for (const auto& text : refused) EXPECT_FALSE(parse_minisign_public_key(text)) << text;
    // CRLF line endings are accepted, including one after the key line.
    EXPECT_TRUE(parse_minisign_public_key("untrusted comment: x\r\n" + key_line + "\r\n"));
}

// A signature file has four lines: untrusted comment, signature, trusted comment and global
// signature; prehashed marks the form that signs a hash of the file rather than its bytes.
TEST(MinisignSignature, ReadsBothFormsAndRefusesDamagedFiles) {
    const auto prehashed = parse_minisign_signature(fixture("zep_b_0.3.0.uf2.minisig"));
    ASSERT_TRUE(prehashed) << prehashed.error();
    EXPECT_TRUE(prehashed->prehashed);
    EXPECT_EQ(prehashed->trusted_comment, "fixture zep_b_0.3.0.uf2");
    const auto legacy = parse_minisign_signature(fixture("zep_b_0.3.0.uf2.legacy.minisig"));
    ASSERT_TRUE(legacy) << legacy.error();
    EXPECT_FALSE(legacy->prehashed);

    const std::string file = fixture("zep_b_0.3.0.uf2.minisig");
    // line_end(n) is the offset just past the n-th newline, so substr(0, line_end(2)) keeps the
    // first two lines and line_end(1) is where the signature line begins.
    const auto line_end = [&](int n) {
        std::size_t at = 0;
        for (int i = 0; i < n; ++i) at = file.find('\n', at) + 1;
        return at;
    };
    std::string unknown_algorithm = file;
    unknown_algorithm[line_end(1) + 2] = 'X';  // "RUR" -> "RUX" changes the algorithm bytes
    const std::string refused[] = {
        "",
        file.substr(0, line_end(2)),                                               // no trusted comment
        file.substr(0, line_end(3)),                                               // no global signature
        file.substr(0, line_end(2)) + "untrusted comment: x\n" + file.substr(line_end(3)),
        file.substr(0, line_end(1)) + "A" + file.substr(line_end(1)),              // not Base64 any more
        unknown_algorithm,
        fixture("maker.pub"),
    };
    for (const auto& text : refused) EXPECT_FALSE(parse_minisign_signature(text)) << text;
}

struct VerifyCase {
    const char* name;
    const char* key;
    const char* signature;
    bool flip_a_byte;
    LegacySignatures legacy;
    bool good;
};

TEST(VerifyMinisign, AcceptsOnlyTheKeysSignatureOverExactlyTheseBytes) {
    // The legacy signature passes only with LegacySignatures::accept, and a flipped byte fails
    // both forms; a wrong key either way, or another file's signature, fails even with legacy
    // accepted.
    const VerifyCase cases[] = {
        {"prehashed", "maker.pub", "zep_b_0.3.0.uf2.minisig", false, LegacySignatures::refuse, true},
        {"one byte changed", "maker.pub", "zep_b_0.3.0.uf2.minisig", true, LegacySignatures::refuse, false},
        {"legacy refused", "maker.pub", "zep_b_0.3.0.uf2.legacy.minisig", false, LegacySignatures::refuse, false},
        {"legacy allowed", "maker.pub", "zep_b_0.3.0.uf2.legacy.minisig", false, LegacySignatures::accept, true},
        {"legacy, changed", "maker.pub", "zep_b_0.3.0.uf2.legacy.minisig", true, LegacySignatures::accept, false},
        {"other key signed", "maker.pub", "zep_b_0.3.0.uf2.other.minisig", false, LegacySignatures::accept, false},
        {"other key checks", "other.pub", "zep_b_0.3.0.uf2.minisig", false, LegacySignatures::accept, false},
        {"other file's signature", "maker.pub", "zep_b_0.3.1.uf2.minisig", false, LegacySignatures::accept, false},
    };
    for (const auto& c : cases) {
        std::string image = fixture("zep_b_0.3.0.uf2");
        // A fresh copy per case keeps the flipped bit out of later cases.
        if (c.flip_a_byte) image[700] ^= 0x01;
        const auto key = parse_minisign_public_key(fixture(c.key));
        const auto signature = parse_minisign_signature(fixture(c.signature));
        ASSERT_TRUE(key && signature) << c.name;
        EXPECT_EQ(verify_minisign(*key, *signature, image, c.legacy).ok(), c.good) << c.name;
    }
}

// The global signature covers the signature together with the trusted comment, so editing only the
// parsed comment must make verification fail.
TEST(VerifyMinisign, TheTrustedCommentIsSignedToo) {
    const auto key = parse_minisign_public_key(fixture("maker.pub"));
    auto signature = parse_minisign_signature(fixture("zep_b_0.3.0.uf2.minisig"));
    ASSERT_TRUE(key && signature);
    signature->trusted_comment += " changed";
    EXPECT_FALSE(verify_minisign(*key, *signature, fixture("zep_b_0.3.0.uf2")));
}

// Key and signature are Base64 texts of whole files; a bad key yields no_key even when the
// signature is fine, as the case passing the signature as both shows.
TEST(CheckMinisignTexts, NamesWhichPartFailed) {
    const std::string image = fixture("zep_b_0.3.0.uf2");
    const std::string key = test::maker_key_text();
    const std::string signature = test::signature_text("zep_b_0.3.0.uf2.minisig");
    const std::string key_line_only = base64(fixture("maker.pub").substr(fixture("maker.pub").find('\n') + 1));
    struct Case {
        std::string key, signature;
        SignatureVerdict verdict;
    };
    // A legacy signature parses but, with legacy refused, gives mismatch rather than
    // unreadable_signature.
    const Case cases[] = {
        {key, signature, SignatureVerdict::good},
        {"\n " + key + " \r\n", "\t" + signature + "\n", SignatureVerdict::good},
        {"", signature, SignatureVerdict::no_key},
        {key_line_only, signature, SignatureVerdict::no_key},
        {key.substr(0, 40) + "\n" + key.substr(40), signature, SignatureVerdict::no_key},
        {signature, signature, SignatureVerdict::no_key},
        {key, "", SignatureVerdict::unreadable_signature},
        {key, base64("just some text"), SignatureVerdict::unreadable_signature},
        {key, signature.substr(0, signature.size() - 1), SignatureVerdict::unreadable_signature},
        {key, test::signature_text("zep_b_0.3.0.uf2.legacy.minisig"), SignatureVerdict::mismatch},
        {test::other_key_text(), signature, SignatureVerdict::mismatch},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_minisign_texts(c.key, c.signature, image, LegacySignatures::refuse), c.verdict)
            << c.key << " / " << c.signature;
}

}  // namespace
}  // namespace skyvane

namespace skyvane {
namespace {

// The built-in key is Base64 text of a whole minisign key file, so it must pass decode_base64_text
// and then parse_minisign_public_key.
TEST(MinisignPublicKey, TheBuiltInKeyIsAMinisignPublicKey) {
    const auto text = updater_pubkey(built_in_config());
    ASSERT_TRUE(text);
    const auto file = decode_base64_text(*text);
    ASSERT_TRUE(file);
    EXPECT_TRUE(parse_minisign_public_key(*file));
}

}  // namespace
}  // namespace skyvane

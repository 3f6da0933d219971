/*
 * Decodes and checks minisign keys and signatures with libsodium. Texts as they travel go through
 * decode_base64_text to become whole files, and file_lines splits those into lines. The parsers
 * fill fixed arrays only after checking each decoded line's exact length. verify_minisign then
 * checks the key id, the file's signature and the trusted comment's signature in that order, and
 * check_minisign_texts folds every failure into one of four verdicts.
 */
#include "firmware/signature.hpp"

#include <sodium.h>

#include <cstring>
#include <mutex>

#include "core/text.hpp"

namespace skyvane {
namespace {

constexpr std::string_view trusted_prefix = "trusted comment: ";

void ensure_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        // sodium_init can only fail when the system has no randomness source, which
        // verification never uses; the primitives below work regardless.
        if (sodium_init() < 0) return;
    });
}

// The file's lines: split at "\n", a "\r" before it dropped; a final line end adds no line.
std::vector<std::string_view> file_lines(std::string_view text) {
    // Only one "\r" is dropped per line, and an empty line in the middle stays: "a\r\n\nb" gives
    // "a", "", "b".
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& out, const std::vector<std::uint8_t>& bytes, std::size_t from) {
    // Copies exactly N bytes starting at `from`; each caller checks the decoded length first, e.g.
    // 42 bytes cover the key id at 2..9 and the key at 10..41.
    std::memcpy(out.data(), bytes.data() + from, N);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text) {
    ensure_sodium();
    // Room for every full group of four characters plus one more group: 8 characters give 9 bytes,
    // more than the 6 they can decode to.
    std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // A null ignore list means no character is skipped, so spaces or line ends inside the text
    // make decoding fail.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    if (end != text.data() + text.size()) return std::nullopt;  // trailing text
    bytes.resize(length);
    return bytes;
}

std::optional<std::string> decode_base64_text(std::string_view text) {
    const auto bytes = decode_base64_strict(trim_whitespace(text));
    if (!bytes) return std::nullopt;
    std::string decoded(bytes->begin(), bytes->end());
    // Decoded files are treated as text, so bytes that are not UTF-8 refuse the whole key or
    // signature.
    if (!is_valid_utf8(decoded)) return std::nullopt;
    return decoded;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
    const auto lines = file_lines(file_text);
    // Only the second line is read; the first line and any lines after the key are ignored.
    if (lines.size() < 2) return fail("the key file has no key line");
    const auto bytes = decode_base64_strict(lines[1]);
    if (!bytes) return fail("the key line is not Base64");
    if (bytes->size() != 42) return fail("the key line has the wrong length");
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return fail("the key is not an Ed25519 key");
    MinisignPublicKey key;
    copy_into(key.key_id, *bytes, 2);
    copy_into(key.key, *bytes, 10);
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
    const auto lines = file_lines(file_text);
    if (lines.size() < 4) return fail("the signature file is incomplete");
    const auto signature_line = decode_base64_strict(lines[1]);
    if (!signature_line) return fail("the signature line is not Base64");
    if (signature_line->size() != 74) return fail("the signature line has the wrong length");
    MinisignSignature signature;
    const std::uint8_t a = (*signature_line)[0], b = (*signature_line)[1];
    // The two leading bytes pick the form; any other pair is refused before the key id or
    // signature is copied.
    if (a == 'E' && b == 'D')
        signature.prehashed = true;
    else if (a == 'E' && b == 'd')
        signature.prehashed = false;
    else
        return fail("the signature's algorithm is unknown");
    copy_into(signature.key_id, *signature_line, 2);
    copy_into(signature.signature, *signature_line, 10);
    // The prefix must match exactly, case and single space included; the comment kept is
    // everything after it and may be empty.
    if (lines[2].substr(0, trusted_prefix.size()) != trusted_prefix)
        return fail("the trusted comment is missing");
    signature.trusted_comment = std::string(lines[2].substr(trusted_prefix.size()));
    const auto global = decode_base64_strict(lines[3]);
    if (!global) return fail("the trusted comment's signature is not Base64");
    if (global->size() != 64) return fail("the trusted comment's signature has the wrong length");
    copy_into(signature.global_signature, *global, 0);
    return signature;
}

Outcome verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, std::string_view bytes,
                        LegacySignatures legacy) {
    ensure_sodium();
    // A signature made with another key is refused by its id before any Ed25519 work.
    if (key.key_id != signature.key_id) return fail("the signature was made with another key");
    if (!signature.prehashed && legacy == LegacySignatures::refuse)
        return fail("the signature is of the legacy form");
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    int verified = -1;
    if (signature.prehashed) {
        unsigned char hash[crypto_generichash_BYTES_MAX];
        // The prehashed form signs the unkeyed 64-byte BLAKE2b hash of the file, so the whole file
        // is hashed here rather than passed to the verifier.
        crypto_generichash(hash, sizeof hash, data, bytes.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature.signature.data(), hash, sizeof hash, key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature.signature.data(), data, bytes.size(), key.key.data());
    }
    if (verified != 0) return fail("the signature does not match the file");
    // The trusted comment is signed together with the file's signature.
    std::string global_message(signature.signature.begin(), signature.signature.end());
    global_message += signature.trusted_comment;
    if (crypto_sign_verify_detached(signature.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(global_message.data()),
                                    global_message.size(), key.key.data()) != 0)
        return fail("the trusted comment's signature does not match");
    return {};
}

SignatureVerdict check_minisign_texts(std::string_view key_text, std::string_view signature_text,
                                      std::string_view bytes, LegacySignatures legacy) {
    // The key is decoded before the signature, so when both are bad the verdict is no_key.
    const auto key_file = decode_base64_text(key_text);
    if (!key_file) return SignatureVerdict::no_key;
    const auto key = parse_minisign_public_key(*key_file);
    if (!key) return SignatureVerdict::no_key;
    const auto signature_file = decode_base64_text(signature_text);
    if (!signature_file) return SignatureVerdict::unreadable_signature;
    const auto signature = parse_minisign_signature(*signature_file);
    if (!signature) return SignatureVerdict::unreadable_signature;
    // Every failure of verify_minisign, including another key's id or a refused legacy signature,
    // is reported as mismatch.
    if (!verify_minisign(*key, *signature, bytes, legacy)) return SignatureVerdict::mismatch;
    return SignatureVerdict::good;
}

}  // namespace skyvane

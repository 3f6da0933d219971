#pragma once
// Minisign signatures on libsodium: reading a public-key file and a signature file, and checking
// a file's bytes against them. Used for the maker's published firmware images and for the
// application's own update packages.
//
// A public-key file is two lines: an untrusted comment, then the key line, the Base64 of 42
// bytes ("Ed", an 8-byte key id, the 32-byte Ed25519 key). A signature file is four lines: an
// untrusted comment, the signature line (the Base64 of 74 bytes: "ED" for a signature over the
// BLAKE2b-512 hash of the file, or "Ed" for the legacy form over the file itself, then the key
// id and the 64-byte Ed25519 signature), the trusted comment ("trusted comment: ..."), and the
// Base64 of the 64-byte signature over the file's signature and the trusted comment's text.
// Lines end with "\n" or "\r\n"; a last line may lack its line end.
//
// Base64 here is the standard alphabet, padded, canonical (unused low bits zero) and without
// any other character: the whole line must decode.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace skyvane {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;  // "ED": the signature covers the BLAKE2b-512 hash of the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

// Whether a signature of the legacy form (over the file itself, "Ed") is accepted.
enum class LegacySignatures { refuse, accept };

// Strict Base64 (see above) to bytes; nullopt when the text is not exactly that. "" gives no bytes.
std::optional<std::vector<std::uint8_t>> decode_base64_strict(std::string_view text);

// How keys and signatures travel in texts (the configuration's key, a list's signature): the
// Base64 of a whole key or signature file. White space (Unicode White_Space) around the text is
// ignored; inside it nothing but Base64 is allowed; the decoded bytes must be UTF-8.
std::optional<std::string> decode_base64_text(std::string_view text);

// The text of a public-key file. Errors name what is wrong in a short phrase.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);
// The text of a signature file.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Checks `bytes` against `signature` with `key`: the key ids must agree, the file's signature
// must verify (a legacy one only when `legacy` says accept), and so must the signature over the
// trusted comment. Errors name the failing check in a short phrase.
Outcome verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                        std::string_view bytes, LegacySignatures legacy = LegacySignatures::refuse);

// The whole check on texts as they travel: `key_text` and `signature_text` are Base64 texts
// (decode_base64_text) of a public-key file and of a signature file.
enum class SignatureVerdict { good, no_key, unreadable_signature, mismatch };
SignatureVerdict check_minisign_texts(std::string_view key_text, std::string_view signature_text,
                                      std::string_view bytes, LegacySignatures legacy);

}  // namespace skyvane

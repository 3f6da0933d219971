// Fuzz target: minisign key and signature files and the Base64 texts they travel in. The first
// byte picks what the rest is: a key file, a signature file, or a Base64 text of either; whatever
// reads is then used to verify a fixed text, which must never be accepted by chance.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "firmware/signature.hpp"

using namespace skyvane;

namespace {

// A key and signature as the real tool writes them (a throw-away pair of the test fixtures).
constexpr std::string_view fixture_key =
    "untrusted comment: minisign public key\n"
    "RWR+Xg/5o346ktViRP4WhvTPyc1Pn3p1D3VhKksN/yALFvQ4yHBOjOcn\n";

void use_key(std::string_view text) {
    const auto key = parse_minisign_public_key(text);
    if (!key) return;
    const auto signature = parse_minisign_signature(
        "untrusted comment: x\n"
        "RUR+Xg/5o346ktUj5mbjDis5YJq2FUWQYtPmh9yutYUXXIHG8g8SYqi1H0qPWVaA9TNRmu7azuFnWESoLWkNsrxVwYYctFG5GwQ=\n"
        "trusted comment: fixture zep_b_0.3.0.uf2\n"
        "vT4YVsJ4K/27iqC5A6pPT/+qwHd7lZK5L6EwB01NPIN7lD34qdbRedrI0yNtoBZVi4hAuTfP9bM1NTcWRaZLCA==\n");
    if (!signature) std::abort();
    if (verify_minisign(*key, *signature, "not the signed file", LegacySignatures::accept)) std::abort();
}

void use_signature(std::string_view text) {
    const auto signature = parse_minisign_signature(text);
    if (!signature) return;
    const auto key = parse_minisign_public_key(fixture_key);
    if (!key) std::abort();
    (void)verify_minisign(*key, *signature, "", LegacySignatures::accept);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
        case 0: use_key(rest); break;
        case 1: use_signature(rest); break;
        case 2:
            if (const auto text = decode_base64_text(rest)) use_key(*text);
            break;
        default:
            if (const auto text = decode_base64_text(rest)) use_signature(*text);
            (void)check_minisign_texts(rest, rest, rest, LegacySignatures::refuse);
            break;
    }
    return 0;
}

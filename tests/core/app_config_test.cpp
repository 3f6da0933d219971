/*
 * Checks the built-in application configuration. This covers its identity texts, whose version
 * string must match the three numeric parts, and its single window record. It also covers the
 * updater settings and public key read from plugins_json, and the content-security-policy text
 * built from the csp directives plus script hashes. Cases that change a field work on a copy, so
 * the built-in config stays as returned.
 */
#include "core/app_config.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>

namespace skyvane {
namespace {

TEST(AppConfig, IdentityAndTheOneWindowRecord) {
    const AppConfig& config = built_in_config();
    EXPECT_EQ(config.identity.name, "Skyvane");
    EXPECT_EQ(config.identity.version, "0.3.0");
    // The version text must equal major.minor.patch joined with dots, so changing one part without
    // the others fails here.
    EXPECT_EQ(std::to_string(config.identity.version_major) + "." + std::to_string(config.identity.version_minor) +
                  "." + std::to_string(config.identity.version_patch),
              config.identity.version);
    EXPECT_EQ(config.identity.identifier, "com.tarnwick.skyvane");
    EXPECT_EQ(config.identity.package_name, "skyvane");
    EXPECT_EQ(config.identity.description, "Skyvane - live data, flight logs and firmware for the ZEP board");
    EXPECT_EQ(config.identity.licence, "MIT");
    EXPECT_EQ(config.identity.maker, "Tarnwick");

    ASSERT_EQ(config.windows.size(), 1u);
    const WindowRecord& main = config.windows.front();
    EXPECT_EQ(main.label, "main");
    EXPECT_FALSE(main.create);
    EXPECT_EQ(main.url, "index.html");
    EXPECT_EQ(main.title, "Skyvane - Zepwatch");
    EXPECT_EQ(main.width, 1280);
    EXPECT_EQ(main.height, 860);
    EXPECT_EQ(main.min_width, 1024);
    EXPECT_EQ(main.min_height, 680);
    EXPECT_TRUE(main.resizable);
    EXPECT_TRUE(main.visible);
    EXPECT_TRUE(main.decorations);
    EXPECT_FALSE(main.maximized);
    EXPECT_FALSE(main.fullscreen);
    EXPECT_FALSE(main.zoom_hotkeys_enabled);
    EXPECT_FALSE(main.incognito);
    EXPECT_FALSE(main.devtools.has_value());
    EXPECT_FALSE(main.data_directory.has_value());
}

// The settings carry the endpoint list, the install mode and the same key that updater_pubkey
// returns. The key is then decoded with libsodium and checked for the shape of a minisign
// public-key file.
TEST(AppConfig, UpdaterSettingsAndTheirPublicKey) {
    const auto settings = updater_settings(built_in_config());
    ASSERT_TRUE(settings.ok()) << settings.error();
    EXPECT_EQ(settings->endpoints, std::vector<std::string>{"https://tarnwick.com/skyvane/latest.json"});
    EXPECT_EQ(settings->install_mode, "passive");
    const auto key = updater_pubkey(built_in_config());
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(settings->pubkey, *key);
    // One line of 152 Base64 characters holding a whole minisign public-key file.
    ASSERT_EQ(key->size(), 152u);
    // sodium_init returns 0, or 1 when already done, and -1 on failure; other libsodium calls need
    // it first.
    ASSERT_EQ(sodium_init() >= 0, true);
    // 152 bytes is enough room, since 152 Base64 characters decode to at most 114 bytes.
    std::array<unsigned char, 152> file{};
    std::size_t length = 0;
    ASSERT_EQ(sodium_base642bin(file.data(), file.size(), key->data(), key->size(), nullptr, &length, nullptr,
                                sodium_base64_VARIANT_ORIGINAL),
              0);
    const std::string text(reinterpret_cast<const char*>(file.data()), length);
    EXPECT_EQ(text.rfind("untrusted comment: minisign public key ", 0), 0u) << text;
    // Takes everything after the first newline; its 57 characters include the final newline
    // checked below.
    const auto second = text.substr(text.find('\n') + 1);
    EXPECT_EQ(second.size(), 57u);
    EXPECT_EQ(second.substr(0, 2), "RW");  // Ed25519 key id prefix
    EXPECT_EQ(second.back(), '\n');
}

// A key comes back only when plugins_json parses, holds an "updater" object, and that object's
// "pubkey" is a string; an empty string still counts. Every other shape, including text that is
// not JSON, gives no key, and updater_settings fails when the updater entry is absent.
TEST(AppConfig, PubkeyOnlyWhenTheUpdaterEntryHoldsAText) {
    struct Case {
        const char* plugins;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {R"({"updater":{"pubkey":"abc"}})", "abc"},
        {R"({"updater":{"pubkey":""}})", ""},
        {R"({"updater":{"pubkey":5}})", std::nullopt},
        {R"({"updater":{"pubkey":null}})", std::nullopt},
        {R"({"updater":{}})", std::nullopt},
        {R"({"updater":"abc"})", std::nullopt},
        {R"({"dialog":{"pubkey":"abc"}})", std::nullopt},
        {R"({})", std::nullopt},
        {R"(not json)", std::nullopt},
    };
    for (const auto& c : cases) {
        // A copy, so the shared built-in config keeps its own plugins_json.
        AppConfig config = built_in_config();
        config.plugins_json = c.plugins;
        EXPECT_EQ(updater_pubkey(config), c.expected) << c.plugins;
    }
    AppConfig bare = built_in_config();
    bare.plugins_json = "{}";
    EXPECT_FALSE(updater_settings(bare).ok());
}

// Directives keep their stored order, joined by "; ". Hashes go after the values of an existing
// script-src. With no script-src present, one holding 'self' plus the hashes is appended, and with
// no hashes no script-src is added.
TEST(AppConfig, PolicyTextWithScriptHashes) {
    const AppConfig& config = built_in_config();
    const std::array<std::string_view, 3> hashes{"'sha256-A'", "'sha256-B'", "'sha256-C'"};
    EXPECT_EQ(content_security_policy(config.csp, hashes),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
              "connect-src 'none'; script-src 'self' 'sha256-A' 'sha256-B' 'sha256-C'");
    EXPECT_EQ(content_security_policy(config.csp, {}),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src 'none'");
    // An existing script-src keeps its place and gains the hashes.
    const auto with_scripts = with_directive(config.csp, "script-src", "'self'");
    // Only the first hash is passed, and 'self' is not repeated.
    EXPECT_EQ(content_security_policy(with_scripts, std::span(hashes).first(1)),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
              "connect-src 'none'; script-src 'self' 'sha256-A'");
    // Replacing a directive keeps the order.
    EXPECT_EQ(content_security_policy(with_directive(config.csp, "connect-src", "'self'"), {}),
              "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; connect-src 'self'");
}

}  // namespace
}  // namespace skyvane

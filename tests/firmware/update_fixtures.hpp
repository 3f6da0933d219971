#pragma once
// Fixtures of the update tests: a throw-away release key made with the real minisign tool,
// packages signed with it, and update feeds that offer them.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "firmware/firmware_fixtures.hpp"
#include "support/test_support.hpp"

namespace skyvane::test {

// A minisign key pair without a password, made once per use.
class ReleaseKey {
public:
    ReleaseKey() {
        run("minisign -G -W -p '" + pub().string() + "' -s '" + key().string() + "' >/dev/null 2>&1");
    }
    // The key as the configuration carries it: the Base64 of the public-key file.
    std::string public_key_text() const { return base64(read_file(pub())); }
    // Signs `file` (prehashed, minisign's default) and gives the signature as the feed carries it.
    std::string sign(const std::filesystem::path& file) const {
        const auto sig = dir_.path() / "last.minisig";
        run("minisign -S -s '" + key().string() + "' -m '" + file.string() + "' -x '" + sig.string() +
            "' -t 'test package' >/dev/null 2>&1");
        return base64(read_file(sig));
    }

private:
    std::filesystem::path pub() const { return dir_.path() / "release.pub"; }
    std::filesystem::path key() const { return dir_.path() / "release.key"; }
    static void run(const std::string& command) {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("minisign failed: " + command);
    }
    TempDir dir_;
};

// A small executable: a shell script that prints `words` and its arguments, padded with a
// comment to exactly `size` bytes.
inline std::string script_executable(const std::string& words, std::size_t size = 0) {
    std::string text = "#!/bin/sh\necho \"" + words + " $*\"\n#";
    if (text.size() + 1 < size) text.append(size - text.size() - 1, 'x');
    text += '\n';
    return text;
}

// An update feed offering `version` with `notes` for this computer's platform.
inline std::string update_feed_json(const std::string& version, const std::string& notes, const std::string& platform,
                                    const std::string& url, const std::string& signature) {
    return R"({"format":"tarnwick.skyvane.update","version":")" + version + R"(","notes":")" + notes +
           R"(","pub_date":"2026-12-01T12:00:00Z","platforms":{")" + platform + R"(":{"url":")" + url +
           R"(","signature":")" + signature + R"("}}})";
}

}  // namespace skyvane::test

#pragma once
// Semantic versions (semver.org 2.0.0) as the update feed writes them: "0.4.0", "1.0.0-rc.1",
// "1.0.0+build.5". Read strictly: no "v" prefix, no leading zeros in numbers, no white space.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skyvane {

struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease;  // the dot-separated identifiers after "-"
    std::string build;                    // after "+"; never compared
};

std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence: negative when a comes before b, 0 when they rank equal (build ignored), positive after.
int compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace skyvane

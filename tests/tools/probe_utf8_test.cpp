// Every line the back end sends is UTF-8, whatever bytes came in: command names, file names,
// the Documents path.
#include <gtest/gtest.h>

#include <sstream>

#include "core/text.hpp"
#include "support/test_support.hpp"

namespace skyvane {
namespace {

namespace fs = std::filesystem;

// getline drops the final line end, so a trailing newline does not add an empty last line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(ProbeReplies, BytesThatAreNotUtf8AreSentAsReplacements) {
    test::TempDir dir;
    // The byte 0xFF can never appear in UTF-8, so the folder's name is not valid UTF-8.
    const fs::path documents = dir.path() / "Docs\xFF";
    fs::create_directories(documents);
    const std::string out = test::run_probe(documents,
                                            "ping\xFF {}\n"
                                            "flight {\"file\":\"gone.zeplog\",\"index\":0}\n");
    const auto lines = lines_of(out);
    ASSERT_EQ(lines.size(), 2u) << out;
    for (const auto& line : lines) EXPECT_TRUE(is_valid_utf8(line)) << line;
    // EF BF BD is U+FFFD, the replacement character, standing in for the 0xFF in the command name.
    EXPECT_EQ(lines[0], "err 1 \"Command ping\xEF\xBF\xBD not found\"");
    const std::string shown_folder = (dir.path() / "Docs\xEF\xBF\xBD").string();
    // rfind at position 0 tests only the prefix, so the rest of the read error after the path is
    // not checked.
    EXPECT_EQ(lines[1].rfind("err 2 \"Could not read " + shown_folder + "/Tarnwick/ZEP/Logs/gone.zeplog: ", 0), 0u)
        << lines[1];
}

}  // namespace
}  // namespace skyvane

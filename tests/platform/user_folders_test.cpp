/*
 * Tests how the Documents folder, the data home and an application's data folder are resolved from
 * an injected environment lookup instead of the process environment, including where
 * user-dirs.dirs is found and how its lines are parsed. env_of turns a map into an
 * EnvironmentLookup, and outcome flattens a Result into either the path or "error: " plus the
 * message. Each case therefore compares a single string.
 */
#include "platform/user_folders.hpp"

#include <gtest/gtest.h>

#include <map>

#include "support/test_support.hpp"

namespace skyvane {
namespace {

// The map is moved into the lambda, so the lookup owns its copy and stays valid after the caller's
// map is gone. A name that is not in the map reads as nullopt, as an unset variable would.
EnvironmentLookup env_of(std::map<std::string, std::string> values) {
    return [values = std::move(values)](const std::string& name) -> std::optional<std::string> {
        const auto it = values.find(name);
        if (it == values.end()) return std::nullopt;
        return it->second;
    };
}

std::string outcome(const Result<std::filesystem::path>& r) { return r ? r->string() : "error: " + r.error(); }

TEST(UserFolders, DocumentsFolderFromTheUserDirsFileOrHome) {
    // One temporary folder serves as XDG_CONFIG_HOME for every case, and the user-dirs.dirs inside
    // it is rewritten or removed for each case.
    test::TempDir config;
    const auto cfg = config.path().string();
    struct Case {
        const char* name;
        std::map<std::string, std::string> env;
        std::string user_dirs;  // empty: no file
        std::string expected;
    };
    const Case cases[] = {
        {"no file: $HOME/Documents", {{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", cfg}}, "", "/home/ada/Documents"},
        {"$HOME form", {{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", cfg}},
         "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", "/home/ada/Dokumente"},
        {"absolute form", {{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", cfg}},
         "# comment\nXDG_DOCUMENTS_DIR=\"/srv/papers\"\n", "/srv/papers"},
        {"key missing: default", {{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", cfg}}, "XDG_MUSIC_DIR=\"$HOME/Music\"\n",
         "/home/ada/Documents"},
        {"relative value ignored", {{"HOME", "/home/ada"}, {"XDG_CONFIG_HOME", cfg}},
         "XDG_DOCUMENTS_DIR=\"papers\"\n", "/home/ada/Documents"},
        {"no HOME but an absolute entry", {{"XDG_CONFIG_HOME", cfg}}, "XDG_DOCUMENTS_DIR=\"/srv/papers\"\n",
         "/srv/papers"},
        {"no HOME and a $HOME entry", {{"XDG_CONFIG_HOME", cfg}}, "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n",
         "error: unknown path"},
        {"nothing at all", {}, "", "error: unknown path"},
        {"relative HOME", {{"HOME", "home/ada"}}, "", "error: unknown path"},
    };
    for (const auto& c : cases) {
        // The file is removed first so that a case with no file text does not see the previous
        // case's file. remove returns false rather than throwing when the file is absent.
        std::filesystem::remove(config.path() / "user-dirs.dirs");
        if (!c.user_dirs.empty()) test::write_file(config.path() / "user-dirs.dirs", c.user_dirs);
        EXPECT_EQ(outcome(resolve_documents_dir(env_of(c.env))), c.expected) << c.name;
    }
}

// When XDG_CONFIG_HOME is unset, or relative as in the second call, the file is expected under
// HOME/.config, so both calls give HOME/Papiere.
TEST(UserFolders, UserDirsFileUnderHomeConfigWhenXdgConfigHomeIsUnsetOrRelative) {
    test::TempDir home;
    test::write_file(home.path() / ".config" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Papiere\"\n");
    const auto h = home.path().string();
    EXPECT_EQ(outcome(resolve_documents_dir(env_of({{"HOME", h}}))), h + "/Papiere");
    EXPECT_EQ(outcome(resolve_documents_dir(env_of({{"HOME", h}, {"XDG_CONFIG_HOME", "relative/cfg"}}))),
              h + "/Papiere");
}

// The cases show the parsing rules. Spaces around the key and "=" are accepted and escaped quotes
// are unescaped. $HOME counts only as a whole word, so $HOMEWORK fails. Unquoted values and
// commented lines are rejected, the last duplicate wins, and the key must match exactly.
TEST(UserFolders, UserDirsValueParsing) {
    const std::optional<std::string> home = "/home/ada";
    struct Case {
        const char* text;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Documents\"", "/home/ada/Documents"},
        {"  XDG_DOCUMENTS_DIR = \"$HOME\"  ", "/home/ada"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Files\\\"\"", "/home/ada/My \"Files\""},
        {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"", std::nullopt},
        {"XDG_DOCUMENTS_DIR=$HOME/Documents", std::nullopt},
        {"#XDG_DOCUMENTS_DIR=\"/a\"", std::nullopt},
        {"XDG_DOCUMENTS_DIR=\"/a\"\nXDG_DOCUMENTS_DIR=\"/b\"", "/b"},
        {"XDG_DOCUMENTS_DIRX=\"/a\"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = user_dirs_value(c.text, "XDG_DOCUMENTS_DIR", home);
        EXPECT_EQ(got ? std::optional<std::string>(got->string()) : std::nullopt, c.expected) << c.text;
    }
}

// XDG_DATA_HOME is used only when it is absolute; otherwise the result is HOME/.local/share, and
// with neither usable it is an error. The application folder is the data home joined with the id
// and fails whenever the data home does.
TEST(UserFolders, DataHomeAndApplicationFolder) {
    EXPECT_EQ(outcome(resolve_data_home(env_of({{"HOME", "/home/ada"}}))), "/home/ada/.local/share");
    EXPECT_EQ(outcome(resolve_data_home(env_of({{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "/data"}}))), "/data");
    EXPECT_EQ(outcome(resolve_data_home(env_of({{"HOME", "/home/ada"}, {"XDG_DATA_HOME", "rel"}}))),
              "/home/ada/.local/share");
    EXPECT_EQ(outcome(resolve_data_home(env_of({{"XDG_DATA_HOME", "/data"}}))), "/data");
    EXPECT_EQ(outcome(resolve_data_home(env_of({}))), "error: unknown path");
    EXPECT_EQ(outcome(resolve_app_data_dir(env_of({{"XDG_DATA_HOME", "/data"}}), "com.tarnwick.skyvane")),
              "/data/com.tarnwick.skyvane");
    EXPECT_EQ(outcome(resolve_app_data_dir(env_of({}), "com.tarnwick.skyvane")), "error: unknown path");
}

// This reads the real process environment, so it relies on the runner setting HOME.
TEST(UserFolders, ProcessEnvironmentAlwaysKnowsAHome) {
    const auto home = process_environment()("HOME");
    ASSERT_TRUE(home.has_value());
    EXPECT_FALSE(home->empty());
}

}  // namespace
}  // namespace skyvane

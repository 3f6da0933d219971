#pragma once
// The page's 20 commands: the table, argument reading, and command_dispatch.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_host.hpp"
#include "core/runtime.hpp"
#include "app/service.hpp"

namespace skyvane {

// One call of the page: the name, the argument object, and the answer channel, used once:
// resolved with a JSON value or rejected with one (always a JSON string here).
struct CommandCall {
    std::string name;
    nlohmann::json args;
    std::function<void(bool resolved, std::string json_value)> answer;
};

// What the hosts hand the dispatch: the stored Service, the application handle and the runtime.
struct Backend {
    std::shared_ptr<Service> svc;
    AppHandle app;
    TaskRuntime* runtime = nullptr;
};

// What a command's preparation receives.
struct CommandEnv {
    std::shared_ptr<Service> svc;  // the command's own counted handle
    AppHandle app;
};

enum class RunsOn { pool, task };

// Reads the command's arguments (in the table's order) and returns its body, or the
// rejection text of the first argument that could not be read.
using PrepareCommand = Result<Body> (*)(const nlohmann::json& args, const CommandEnv& env);

struct CommandEntry {
    std::string_view name;
    RunsOn runs_on;
    PrepareCommand prepare;
};

// Finds a command by its exact name (null for app_version and unknown names).
const CommandEntry* find_command(std::string_view name);

// The name of every command the dispatch answers: the table's, then app_version.
std::vector<std::string_view> command_names();

// Takes the call when `name` is one of the commands and returns true; app_version is
// answered at once. Never blocks.
bool command_dispatch(Backend& backend, CommandCall& call);
// command_dispatch, and the shell's "Command {} not found" for a name it does not handle.
void dispatch_or_reject(Backend& backend, CommandCall call);

std::string command_not_found_text(std::string_view name);
// The JSON value a call is rejected with: the text as a JSON string.
std::string serialize_error_text(std::string_view text);

// Argument readers: each gives the shell's "invalid args `{}` for command `{}`: {}" text.
Result<std::string> read_text_arg(const nlohmann::json& args, std::string_view command, std::string_view key);
Result<std::uint64_t> read_uint_arg(const nlohmann::json& args, std::string_view command, std::string_view key);
Result<bool> read_bool_arg(const nlohmann::json& args, std::string_view command, std::string_view key);
// Any number, or null / absent for none.
Result<std::optional<double>> read_optional_number_arg(const nlohmann::json& args, std::string_view command,
                                                       std::string_view key);

}  // namespace skyvane

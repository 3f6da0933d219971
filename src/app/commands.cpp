/*
 * Routes a page call to its command and reads the call's typed arguments. command_dispatch answers
 * app_version itself, looks every other name up in the table and spawns a task on the runtime. In
 * that task the command's preparation reads the arguments; its body then runs either inline in the
 * task or on the blocking pool, and both routes end in the same answer callback. Every rejection
 * is sent as a JSON string, and argument errors use the shell's invalid-args wording.
 */
#include "app/commands.hpp"

#include "core/app_config.hpp"
#include "core/json_text.hpp"
#include "core/json_writer.hpp"

namespace skyvane {

std::string command_not_found_text(std::string_view name) {
    return "Command " + std::string(name) + " not found";
}

std::string serialize_error_text(std::string_view text) {
    std::string out;
    // The text is escaped into a quoted JSON string, so the answer channel always gets a valid
    // JSON value.
    append_json_string(out, text);
    return out;
}

namespace {

std::string invalid_args_text(std::string_view key, std::string_view command, const std::string& cause) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + cause;
}

// The value under `key`, or the missing-key text when the key (or the object) is absent.
Result<const nlohmann::json*> find_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
    // Args that are not an object are treated the same as a missing key.
    if (args.is_object()) {
        const auto it = args.find(key);
        if (it != args.end()) return &*it;
    }
    return fail(invalid_args_text(key, command,
                                  "command " + std::string(command) + " missing required key " + std::string(key)));
}

std::string mismatch(const nlohmann::json& value, std::string_view expected) {
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(expected);
}

}  // namespace

Result<std::string> read_text_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
    auto found = find_arg(args, command, key);
    if (!found) return fail(std::move(found).take_error());
    const nlohmann::json& v = **found;
    if (!v.is_string()) return fail(invalid_args_text(key, command, mismatch(v, "a string")));
    return v.get<std::string>();
}

Result<std::uint64_t> read_uint_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
    auto found = find_arg(args, command, key);
    if (!found) return fail(std::move(found).take_error());
    const nlohmann::json& v = **found;
    // Non-negative integers may be stored as signed and are still accepted. A negative one such as
    // -5 gives "invalid value: integer `-5`, expected u64", and a float such as 3.0 falls through
    // to the type mismatch.
    if (v.is_number_unsigned()) return v.get<std::uint64_t>();
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
        return fail(invalid_args_text(key, command,
                                      "invalid value: integer `" + std::to_string(n) + "`, expected u64"));
    }
    return fail(invalid_args_text(key, command, mismatch(v, "u64")));
}

Result<bool> read_bool_arg(const nlohmann::json& args, std::string_view command, std::string_view key) {
    auto found = find_arg(args, command, key);
    if (!found) return fail(std::move(found).take_error());
    const nlohmann::json& v = **found;
    if (!v.is_boolean()) return fail(invalid_args_text(key, command, mismatch(v, "a boolean")));
    return v.get<bool>();
}

Result<std::optional<double>> read_optional_number_arg(const nlohmann::json& args, std::string_view command,
                                                       std::string_view key) {
    // Unlike the other readers, this one gives an empty optional rather than a failure for args
    // that are not an object, an absent key or a null value.
    if (!args.is_object()) return std::optional<double>();
    const auto it = args.find(key);
    if (it == args.end() || it->is_null()) return std::optional<double>();
    // Integers are accepted too and converted to double.
    if (it->is_number()) return std::optional<double>(it->get<double>());
    return fail(invalid_args_text(key, command, mismatch(*it, "f64")));
}

bool command_dispatch(Backend& backend, CommandCall& call) {
    if (call.name == "app_version") {
        // app_version is answered at once on the caller's thread and resolved, not rejected, with
        // the version text as a JSON string.
        call.answer(true, serialize_error_text(app_version_text));
        return true;
    }
    const CommandEntry* entry = find_command(call.name);
    // An unknown name leaves the call unmoved, so dispatch_or_reject can still reject it.
    if (!entry) return false;

    // The call moves into shared ownership, so the spawned task and the answer callback, which may
    // run later on the pool, both keep it alive.
    auto shared_call = std::make_shared<CommandCall>(std::move(call));
    TaskRuntime* runtime = backend.runtime;
    CommandEnv env{backend.svc, backend.app};
    runtime->spawn([entry, shared_call, runtime, env = std::move(env)]() mutable {
        auto answer = [shared_call](Reply reply) {
            if (reply.ok())
                shared_call->answer(true, std::move(reply).value());
            else
                shared_call->answer(false, serialize_error_text(reply.error()));
        };
        Result<Body> body = entry->prepare(shared_call->args, env);
        // The env's Service and application handles are released once preparation has copied what
        // the body needs, so the task does not keep them alive while the body runs.
        env = CommandEnv{};
        if (!body) {
            answer(fail(std::move(body).take_error()));
            return;
        }
        if (entry->runs_on == RunsOn::task) {
            // Task bodies run inline in the spawned task, and an exception becomes a rejection
            // carrying its message; the empty failure is overwritten on both paths.
            Reply reply = fail(std::string());
            try {
                reply = (*body)();
            } catch (const std::exception& e) {
                reply = fail(e.what());
            }
            answer(std::move(reply));
            return;
        }
        // Pool bodies go to the blocking pool together with the answer callback that receives
        // their reply.
        runtime->run_blocking(std::move(body).value(), std::move(answer));
    });
    return true;
}

void dispatch_or_reject(Backend& backend, CommandCall call) {
    // Once dispatch returns true the call has been moved from, so it is used again only on the
    // false path.
    if (command_dispatch(backend, call)) return;
    call.answer(false, serialize_error_text(command_not_found_text(call.name)));
}

}  // namespace skyvane

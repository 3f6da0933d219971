/*
 * Implements the firmware commands: choosing a UF2 file, installing it, listing published firmware
 * and installing a published image. Picking shows the host's open-file dialog, loads the file and
 * checks it with read_uf2 before reporting its path, name and image. Both install commands pass
 * the image bytes to install_firmware_image with a progress sink on the application handle. They
 * answer with the summary of the resulting connection.
 */
#include "app/firmware_commands.hpp"

#include "firmware/installer.hpp"
#include "core/json_writer.hpp"
#include "core/progress.hpp"
#include "core/text.hpp"

namespace skyvane {

std::string firmware_pick_json(const FirmwarePick& pick) {
    // The buffer starts at the path and name lengths plus 256 bytes for the rest of the object.
    JsonWriter out(256 + pick.path.size() + pick.name.size());
    out.begin_object().member("path", pick.path).member("name", pick.name).key("image");
    serialize_firmware_image(out, pick.image);
    out.end_object();
    return out.take();
}

Result<std::optional<FirmwarePick>> pick_firmware_task(const AppHandle& app) {
    const FileFilter filter{"Firmware (UF2)", {"uf2"}};
    const std::optional<std::filesystem::path> chosen =
        app ? app->pick_open_file("Choose ZEP firmware", filter) : std::nullopt;
    // A cancelled dialog is not an error: it gives an empty optional, which the command answers
    // with null.
    if (!chosen) return std::optional<FirmwarePick>();
    auto bytes = load_firmware_file(*chosen);
    if (!bytes) return fail(std::move(bytes).take_error());
    FirmwarePick pick;
    // Name and path are decoded lossily, so a path whose bytes are not valid UTF-8 still shows,
    // with U+FFFD in their place.
    pick.name = decode_utf8_lossy(chosen->filename().native());
    pick.path = decode_utf8_lossy(chosen->native());
    auto image = read_uf2(*bytes);
    // A file that read_uf2 rejects fails the pick with read_uf2's text, so it is never reported as
    // a firmware image.
    if (!image) return fail(std::move(image).take_error());
    pick.image = *image;
    return std::optional<FirmwarePick>(std::move(pick));
}

Result<ConnectionSummary> install_firmware_task(const AppHandle& app, Service& svc, const std::filesystem::path& path) {
    auto bytes = load_firmware_file(path);
    if (!bytes) return fail(std::move(bytes).take_error());
    // The file is loaded again from the path it is given rather than reused from a pick, so
    // install reads whatever the path holds now.
    return install_firmware_image(svc, *bytes, ProgressSink(app), installer_seams_of(svc));
}

Result<Body> prepare_pick_firmware(const nlohmann::json&, const CommandEnv& env) {
    return Body([app = env.app]() -> Reply {
        auto pick = pick_firmware_task(app);
        if (!pick) return fail(std::move(pick).take_error());
        if (!*pick) return std::string("null");
        return firmware_pick_json(**pick);
    });
}

Result<Body> prepare_install_firmware(const nlohmann::json& args, const CommandEnv& env) {
    auto path = read_text_arg(args, "install_firmware", "path");
    if (!path) return fail(std::move(path).take_error());
    return Body([app = env.app, svc = env.svc, path = std::move(path).value()]() -> Reply {
        auto summary = install_firmware_task(app, *svc, std::filesystem::path(path));
        if (!summary) return fail(std::move(summary).take_error());
        return connection_summary_json(std::move(summary).value());
    });
}

Result<Body> prepare_published(const nlohmann::json& args, const CommandEnv& env) {
    // ask is required and is passed to published_task unchanged.
    auto ask = read_bool_arg(args, "published", "ask");
    if (!ask) return fail(std::move(ask).take_error());
    return Body([svc = env.svc, ask = *ask]() -> Reply {
        return serialize_published_reply(published_task(svc->documents_dir, svc->firmware_site, svc->network, ask));
    });
}

Result<Body> prepare_install_published(const nlohmann::json& args, const CommandEnv& env) {
    auto board = read_text_arg(args, "install_published", "board");
    if (!board) return fail(std::move(board).take_error());
    return Body([svc = env.svc, app = env.app, board = std::move(board).value()]() -> Reply {
        // The install callback captures this sink and svc by reference; both live for the whole
        // body call.
        const ProgressSink progress(app);
        auto summary = install_published_task(
            svc->documents_dir, svc->firmware_site, board,
            [&](std::string_view image) {
                return install_firmware_image(*svc, image, progress, installer_seams_of(*svc));
            });
        if (!summary) return fail(std::move(summary).take_error());
        return connection_summary_json(std::move(summary).value());
    });
}

}  // namespace skyvane

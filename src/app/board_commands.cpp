/*
 * Implements the board commands ports, connect, disconnect and live. Each prepare_ function reads
 * its arguments at once and returns a Body closure that holds its own Service handle. The matching
 * _body function runs later, does the board work and turns the outcome into a JSON reply or a
 * failure text. ports gathers the serial ports, the boot drives and the current connection into
 * one JSON object.
 */
#include "app/board_commands.hpp"

#include <mutex>

#include "board/live_view.hpp"
#include "core/json_writer.hpp"
#include "core/text.hpp"

namespace skyvane {

std::vector<std::string> bootloader_paths(const std::vector<BootDrive>& drives) {
    std::vector<std::string> paths;
    paths.reserve(drives.size());
    // Lossy decoding keeps a path with invalid bytes in the list, with U+FFFD in their place,
    // rather than dropping it or failing the reply.
    for (const auto& drive : drives) paths.push_back(decode_utf8_lossy(drive.path));
    return paths;
}

std::string ports_reply_json(const PortsReply& reply) {
    JsonWriter out(512);
    out.begin_object().key("ports").begin_array();
    for (const auto& entry : reply.ports) serialize_port_entry(out, entry);
    out.end_array().key("bootloader").begin_array();
    for (const auto& path : reply.bootloader) out.value(path);
    out.end_array().key("connected");
    // connected is written as null when no board is connected, so the key is always present.
    if (reply.connected)
        serialize_connection_summary(out, *reply.connected);
    else
        out.null();
    out.end_object();
    return out.take();
}

Reply ports_body(Service& svc) {
    PortsReply reply;
    reply.ports = list_serial_ports();
    // The port and drive listings run before the lock is taken; only the summary is built under
    // it.
    reply.bootloader = bootloader_paths(list_uf2_drives(svc.simulator));
    {
        std::lock_guard lock(svc.connection.mutex);
        if (svc.connection.connection) reply.connected = connection_summary(*svc.connection.connection);
    }
    return ports_reply_json(reply);
}

Result<Body> prepare_ports(const nlohmann::json&, const CommandEnv& env) {
    return Body([svc = env.svc]() { return ports_body(*svc); });
}

Reply connect_body(Service& svc, const std::string& port) {
    auto summary = connect_board(svc, port);
    if (!summary) return fail(std::move(summary).take_error());
    return connection_summary_json(std::move(summary).value());
}

Reply disconnect_body(Service& svc) {
    disconnect_board(svc);
    // Disconnect has no failure case and always answers JSON null.
    return std::string("null");
}

Reply live_body(Service& svc) {
    auto view = read_live_view(svc);
    if (!view) return fail(std::move(view).take_error());
    return live_view_json(*view);
}

Result<Body> prepare_connect(const nlohmann::json& args, const CommandEnv& env) {
    // The port is read while preparing, so a bad or missing argument rejects the call without
    // touching the board.
    auto port = read_text_arg(args, "connect", "port");
    if (!port) return fail(std::move(port).take_error());
    return Body([svc = env.svc, port = std::move(port).value()]() { return connect_body(*svc, port); });
}

Result<Body> prepare_disconnect(const nlohmann::json&, const CommandEnv& env) {
    return Body([svc = env.svc]() { return disconnect_body(*svc); });
}

Result<Body> prepare_live(const nlohmann::json&, const CommandEnv& env) {
    return Body([svc = env.svc]() { return live_body(*svc); });
}

}  // namespace skyvane

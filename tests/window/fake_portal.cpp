// skyvane-fake-portal: the desktop portal's appearance setting on the session bus, for the
// window tests.
//
//   skyvane-fake-portal SCHEME      SCHEME: 0 no preference, 1 dark, 2 light
//
// Answers org.freedesktop.portal.Settings.Read("org.freedesktop.appearance", "color-scheme")
// with SCHEME; on SIGUSR1 switches between dark and light and sends SettingChanged. Prints
// "ready" once it owns its name.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Holds the value that Read answers; on_switch changes it to 1 or 2, so a start of 0 becomes 1 on
// the first SIGUSR1.
guint32 scheme = 0;
// Set once in main and used afterwards by on_switch to send the signal.
GDBusConnection* bus = nullptr;

// main registers only the first interface of this node, which is the Settings interface.
constexpr const char* introspection = R"XML(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
  </interface>
</node>)XML";

// Both strings are unpacked with &s, which borrows them from parameters, before the method is
// checked; any other method, namespace or key gets the portal's NotFound error.
void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer) {
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    g_variant_get(parameters, "(&s&s)", &ns, &key);
    if (g_strcmp0(method, "Read") == 0 && g_strcmp0(ns, "org.freedesktop.appearance") == 0 &&
        g_strcmp0(key, "color-scheme") == 0) {
        // The portal wraps the value in one more variant.
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(v)", g_variant_new_variant(g_variant_new_uint32(scheme))));
        return;
    }
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                               "Requested setting not found");
}

gboolean on_switch(gpointer) {
    // 1 becomes 2, and 2 or any other value becomes 1.
    scheme = scheme == 1 ? 2 : 1;
    // The value in the signal is wrapped in a single variant only, unlike Read's reply.
    g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
                                  "SettingChanged",
                                  g_variant_new("(ssv)", "org.freedesktop.appearance", "color-scheme",
                                                g_variant_new_uint32(scheme)),
                                  nullptr);
    // Flushes so the signal goes out right away, without waiting for later traffic on the bus.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    // Keeps the handler installed so every later SIGUSR1 switches the scheme again.
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the scheme, is required; otherwise the exit status is 2.
    if (argc != 2) return 2;
    // atoi turns text that is not a number into 0, meaning no preference.
    scheme = static_cast<guint32>(std::atoi(argv[1]));
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "skyvane-fake-portal: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
    // Only method calls are handled; the object has no properties.
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    // Flag 4 asks for the name without waiting in a queue if another connection already owns it.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!reply) {
        std::fprintf(stderr, "skyvane-fake-portal: %s\n", error->message);
        return 1;
    }
    g_variant_unref(reply);
    // Through GLib the signal is handled inside the main loop rather than in signal context, so
    // on_switch can call D-Bus.
    g_unix_signal_add(SIGUSR1, on_switch, nullptr);
    std::printf("ready\n");
    // Flushed because standard output may be a pipe, where ready would otherwise stay in the
    // buffer.
    std::fflush(stdout);
    // Runs until the process is killed; main never returns.
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
}

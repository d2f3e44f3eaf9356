#pragma once
// Whether the session's Secret Service is up. The keyring that scripts/session starts takes a
// moment to claim its bus name; asking before that makes the bus start another keyring daemon,
// one without an unlocked collection, whose prompt no one answers. Tests wait for the name
// instead, and skip when it never appears.

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace zentoka::test {

inline bool secretServiceReady(std::chrono::milliseconds patience = std::chrono::seconds(10)) {
    if (std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) return false;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr) return false;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    bool owned = false;
    while (!owned && std::chrono::steady_clock::now() < deadline) {
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
            2000, nullptr, nullptr);
        if (reply != nullptr) {
            gboolean has = FALSE;
            g_variant_get(reply, "(b)", &has);
            g_variant_unref(reply);
            owned = has != FALSE;
        }
        if (!owned) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    g_object_unref(bus);
    return owned;
}

}  // namespace zentoka::test

#pragma once
// A keyring collection of the test's own on the session's Secret Service (gnome-keyring), which
// the test can lock and unlock without a prompt, and a watch on the bus for anyone asking the
// service to unlock something (which is what makes it show its password prompt).
//
// The collection is created and unlocked with gnome-keyring's master-password calls, so no
// prompt is needed for the test's own steps; the login collection, which other tests use at the
// same time, is never locked.

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zentoka::test {

inline constexpr const char* kSecretsName = "org.freedesktop.secrets";
inline constexpr const char* kSecretsPath = "/org/freedesktop/secrets";

// bus_, session_ and collection_ are filled in that order, and an empty one marks where setup
// stopped. Call store(), lock(), unlock() and isLocked() only when ready() is true, since they use
// the collection's path.
class LockedKeyring {
public:
    LockedKeyring() {
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus_ == nullptr) return;
        // The "plain" algorithm negotiates no key, so secrets cross the session bus unencrypted
        // and the input argument is just an empty string.
        GVariant* opened = call(kSecretsPath, "org.freedesktop.Secret.Service", "OpenSession",
                                g_variant_new("(sv)", "plain", g_variant_new_string("")));
        if (opened == nullptr) return;
        GVariant* output = nullptr;
        const char* session = nullptr;
        // "v" hands back a new reference that must be released, while "&o" only borrows a pointer
        // into the reply. The path is therefore copied into session_ before the reply is released.
        g_variant_get(opened, "(v&o)", &output, &session);
        session_ = session;
        g_variant_unref(output);
        g_variant_unref(opened);

        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Collection.Label",
                              g_variant_new_string("Zentoka locked test"));
        // Passing the builder's address for "a{sv}" ends and clears the builder, so it needs no
        // cleanup of its own. "@" takes the ready-made secret variant as it is.
        GVariant* created = call(kSecretsPath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                 "CreateWithMasterPassword",
                                 g_variant_new("(a{sv}@(oayays))", &properties, secret(kPassword)));
        if (created == nullptr) return;
        const char* path = nullptr;
        g_variant_get(created, "(&o)", &path);
        collection_ = path;
        g_variant_unref(created);
    }

    ~LockedKeyring() {
        if (!collection_.empty()) {
            // A test may leave the collection locked, so it is unlocked before it is deleted. This
            // has to come before the session is closed, because the password is sent as a secret
            // that names the session.
            unlock();
            GVariant* deleted = call(collection_, "org.freedesktop.Secret.Collection", "Delete", nullptr);
            if (deleted != nullptr) g_variant_unref(deleted);
        }
        if (!session_.empty()) {
            GVariant* closed = call(session_, "org.freedesktop.Secret.Session", "Close", nullptr);
            if (closed != nullptr) g_variant_unref(closed);
        }
        // The session bus connection is shared within the process; this drops one reference and
        // does not close it for other users.
        if (bus_ != nullptr) g_object_unref(bus_);
    }

    LockedKeyring(const LockedKeyring&) = delete;
    LockedKeyring& operator=(const LockedKeyring&) = delete;

    [[nodiscard]] bool ready() const { return !collection_.empty(); }
    [[nodiscard]] const std::string& path() const { return collection_; }

    // An item with the keychain layer's attributes, as its Secret Service backend stores them.
    bool store(const std::map<std::string, std::string>& attributes, const std::vector<std::uint8_t>& bytes) {
        GVariantBuilder attrs;
        g_variant_builder_init(&attrs, G_VARIANT_TYPE("a{ss}"));
        for (const auto& [name, value] : attributes)
            g_variant_builder_add(&attrs, "{ss}", name.c_str(), value.c_str());
        // The schema is added to the caller's attributes, so the map should not hold an
        // "xdg:schema" key itself.
        g_variant_builder_add(&attrs, "{ss}", "xdg:schema", "org.zentoka.GenericPassword");
        GVariantBuilder properties;
        g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Label",
                              g_variant_new_string("Zentoka locked test item"));
        g_variant_builder_add(&properties, "{sv}", "org.freedesktop.Secret.Item.Attributes",
                              g_variant_builder_end(&attrs));
        // The final TRUE asks the service to replace an item that has the same attributes, so
        // storing twice does not leave two. The bytes are copied with their length, so zero bytes
        // inside them survive.
        GVariant* made = call(collection_, "org.freedesktop.Secret.Collection", "CreateItem",
                              g_variant_new("(a{sv}@(oayays)b)", &properties,
                                            secret(std::string(bytes.begin(), bytes.end())), TRUE));
        if (made == nullptr) return false;
        g_variant_unref(made);
        return true;
    }

    // The reply is used only to see that the call went through. Whether the collection is now
    // locked is asked separately, so true means the service itself reports it locked.
    bool lock() {
        const char* paths[] = {collection_.c_str()};
        GVariant* locked = call(kSecretsPath, "org.freedesktop.Secret.Service", "Lock",
                                g_variant_new("(@ao)", g_variant_new_objv(paths, 1)));
        if (locked == nullptr) return false;
        g_variant_unref(locked);
        return isLocked();
    }

    // This goes through gnome-keyring's own interface under another method name, so PromptWatch,
    // which matches "Unlock" on the Secret Service interface, does not count the test's own
    // unlocking.
    bool unlock() {
        GVariant* unlocked = call(kSecretsPath, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface",
                                  "UnlockWithMasterPassword",
                                  g_variant_new("(o@(oayays))", collection_.c_str(), secret(kPassword)));
        if (unlocked == nullptr) return false;
        g_variant_unref(unlocked);
        return !isLocked();
    }

    // A failed read also gives false, so lock() reports failure when the state cannot be read. The
    // property arrives wrapped in a variant, which has to be unpacked and released separately.
    [[nodiscard]] bool isLocked() {
        GVariant* value = call(collection_, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Locked"));
        if (value == nullptr) return false;
        GVariant* inner = nullptr;
        g_variant_get(value, "(v)", &inner);
        const bool locked = g_variant_get_boolean(inner) != FALSE;
        g_variant_unref(inner);
        g_variant_unref(value);
        return locked;
    }

private:
    static constexpr const char* kPassword = "zentoka-locked-test";

    // Builds the Secret Service's secret structure: session path, parameters, value and content
    // type. The parameters are empty because a plain session has none. The result is a floating
    // reference that the enclosing g_variant_new takes over, so callers do not release it.
    GVariant* secret(const std::string& value) const {
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, value.data(), value.size(), 1);
        GVariant* params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
        return g_variant_new("(o@ay@ays)", session_.c_str(), params, bytes, "application/octet-stream");
    }

    // Returns a reference the caller must release, or null on any failure, including no reply
    // within 5000 ms; the error details are dropped. A floating `args` is consumed by the call,
    // and null stands for a method without arguments.
    GVariant* call(const std::string& path, const char* interface, const char* method, GVariant* args) {
        return g_dbus_connection_call_sync(bus_, kSecretsName, path.c_str(), interface, method, args, nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    }

    GDBusConnection* bus_ = nullptr;
    std::string session_;
    std::string collection_;
};

// Watches the session bus, as a monitor, for requests to unlock and for prompts being shown by
// this process or the processes the test names. Other tests share the bus and may read the
// keyring at the same moment: a call counts only when its sender belongs to one of those.
class PromptWatch {
public:
    PromptWatch() {
        const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (address == nullptr) return;
        const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        lookup_ = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
        monitor_ = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
        if (monitor_ == nullptr || lookup_ == nullptr) return;
        resolver_ = std::thread([this] { resolve(); });
        filter_ = g_dbus_connection_add_filter(monitor_, &PromptWatch::seen, this, nullptr);
        const char* rules[] = {
            "type='method_call',interface='org.freedesktop.Secret.Service',member='Unlock'",
            "type='method_call',interface='org.freedesktop.Secret.Prompt',member='Prompt'",
        };
        GVariant* reply = g_dbus_connection_call_sync(
            monitor_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
            "BecomeMonitor", g_variant_new("(@asu)", g_variant_new_strv(rules, 2), 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        watching_ = reply != nullptr;
        if (reply != nullptr) g_variant_unref(reply);
    }

    ~PromptWatch() {
        if (monitor_ != nullptr) {
            g_dbus_connection_remove_filter(monitor_, filter_);
            g_dbus_connection_close_sync(monitor_, nullptr, nullptr);
            g_object_unref(monitor_);
        }
        if (resolver_.joinable()) {
            {
                std::lock_guard hold(mutex_);
                stopping_ = true;
            }
            changed_.notify_all();
            resolver_.join();
        }
        if (lookup_ != nullptr) {
            g_dbus_connection_close_sync(lookup_, nullptr, nullptr);
            g_object_unref(lookup_);
        }
    }

    // The filter holds a plain pointer to this object, and the destructor closes the connection,
    // so a copy would share both.
    PromptWatch(const PromptWatch&) = delete;
    PromptWatch& operator=(const PromptWatch&) = delete;

    [[nodiscard]] bool watching() const { return watching_; }
    // The calls seen from this process and from `others` (a program the test started).
    [[nodiscard]] int unlockRequests(std::vector<pid_t> others = {}) { return count("Unlock", others); }
    [[nodiscard]] int promptsShown(std::vector<pid_t> others = {}) { return count("Prompt", others); }

    // Dismisses every prompt seen from this process and `others`, so a reader stuck waiting on
    // one gets its answer.
    void dismissAll(std::vector<pid_t> others = {}) {
        for (const Call& call : settled()) {
            if (call.member != "Prompt" || !counts(call, others)) continue;
            GVariant* r = g_dbus_connection_call_sync(
                lookup_, kSecretsName, call.path.c_str(), "org.freedesktop.Secret.Prompt", "Dismiss", nullptr,
                nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (r != nullptr) g_variant_unref(r);
        }
    }

private:
    struct Call {
        std::string member;
        std::string sender;
        std::string path;
        std::optional<pid_t> pid;  // absent until looked up, or when the sender had gone
        bool looked_up = false;
    };

    static bool counts(const Call& call, const std::vector<pid_t>& others) {
        if (!call.pid) return false;
        return *call.pid == ::getpid() || std::find(others.begin(), others.end(), *call.pid) != others.end();
    }

    int count(const std::string& member, const std::vector<pid_t>& others) {
        int n = 0;
        for (const Call& call : settled()) n += call.member == member && counts(call, others);
        return n;
    }

    // The calls seen so far, once each sender has been looked up.
    std::vector<Call> settled() {
        std::unique_lock hold(mutex_);
        changed_.wait(hold, [this] {
            return stopping_ ||
                   std::all_of(calls_.begin(), calls_.end(), [](const Call& c) { return c.looked_up; });
        });
        return calls_;
    }

    // On a thread of its own: the filter runs on GDBus's worker thread, which must not wait on
    // the bus, and a sender is best looked up while it is still connected.
    void resolve() {
        std::unique_lock hold(mutex_);
        for (;;) {
            changed_.wait(hold, [this] { return stopping_ || next_ < calls_.size(); });
            if (stopping_) return;
            const std::size_t index = next_++;
            const std::string sender = calls_[index].sender;
            hold.unlock();
            std::optional<pid_t> pid;
            GVariant* answer = g_dbus_connection_call_sync(
                lookup_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "GetConnectionUnixProcessID", g_variant_new("(s)", sender.c_str()), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (answer != nullptr) {
                guint32 value = 0;
                g_variant_get(answer, "(u)", &value);
                g_variant_unref(answer);
                pid = static_cast<pid_t>(value);
            }
            hold.lock();
            calls_[index].pid = pid;
            calls_[index].looked_up = true;
            changed_.notify_all();
        }
    }

    // Runs on GDBus's own thread. A method call that a monitor receives is someone else's: it
    // is noted and dropped, never answered.
    static GDBusMessage* seen(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer self) {
        if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            return message;
        }
        auto* watch = static_cast<PromptWatch*>(self);
        const char* member = g_dbus_message_get_member(message);
        const char* sender = g_dbus_message_get_sender(message);
        const char* path = g_dbus_message_get_path(message);
        if (member != nullptr && sender != nullptr) {
            std::lock_guard hold(watch->mutex_);
            watch->calls_.push_back({member, sender, path != nullptr ? path : "", std::nullopt, false});
            watch->changed_.notify_all();
        }
        g_object_unref(message);
        return nullptr;
    }

    GDBusConnection* monitor_ = nullptr;
    GDBusConnection* lookup_ = nullptr;
    guint filter_ = 0;
    bool watching_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Call> calls_;
    std::size_t next_ = 0;
    bool stopping_ = false;
    std::thread resolver_;
};

}  // namespace zentoka::test

// The desktop's notices over GDBus (logind, screen savers, the display configuration) and
// from the focus of our own GTK windows.

#include "platform/notifications.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/x11_focus.hpp"

namespace zentoka::platform::notifications {

FocusTracker::FocusTracker(std::function<bool()> any_window_focused, Schedule schedule, Handler handler,
                           Now now)
    : any_window_focused_(std::move(any_window_focused)),
      schedule_(std::move(schedule)),
      handler_(std::move(handler)),
      now_(std::move(now)) {}

std::chrono::milliseconds FocusTracker::left_ago() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(now_() - left_at_);
}

void FocusTracker::focus_changed() {
    if (any_window_focused_()) {
        // Back before the focus settled elsewhere, or moved between our own windows: the
        // pending check is void.
        ++generation_;
        pending_ = false;
        if (!active_) {
            active_ = true;
            handler_(Notice::AppBecameActive);
        }
        return;
    }
    if (!active_ || pending_) return;
    pending_ = true;
    left_at_ = now_();
    const std::uint64_t generation = generation_;
    schedule_(FOCUS_SETTLE, [this, generation] { settle(generation); });
}

void FocusTracker::settle(std::uint64_t generation) {
    if (generation != generation_) return;
    pending_ = false;
    if (!active_ || any_window_focused_()) return;
    active_ = false;
    handler_(Notice::AppResignedActive);
}

namespace {

constexpr std::string_view LOGIN1 = "org.freedesktop.login1";
constexpr std::string_view LOGIN1_PATH = "/org/freedesktop/login1";
constexpr std::string_view MANAGER = "org.freedesktop.login1.Manager";
constexpr std::string_view SESSION = "org.freedesktop.login1.Session";
constexpr std::string_view PROPERTIES = "org.freedesktop.DBus.Properties";
constexpr std::string_view DISPLAY_CONFIG = "org.gnome.Mutter.DisplayConfig";
constexpr std::string_view DISPLAY_CONFIG_PATH = "/org/gnome/Mutter/DisplayConfig";

// Interfaces whose ActiveChanged(true) means the screen saver (and with it the lock) came on.
constexpr std::string_view SCREEN_SAVERS[] = {
    "org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver", "org.mate.ScreenSaver",
    "org.cinnamon.ScreenSaver",    "org.xfce.ScreenSaver",
};

bool any_gtk_window_focused() {
    GList* windows = gtk_window_list_toplevels();
    bool focused = false;
    for (GList* item = windows; item != nullptr; item = item->next) {
        if (gtk_window_is_active(GTK_WINDOW(item->data))) focused = true;
    }
    g_list_free(windows);
    if (focused) return true;
    // A key grab (a hot key held) takes the focus from GTK's view but not from us: the input
    // focus is still on our window. That is not leaving.
    return x11_focus::lost_to_grab() && x11_focus::input_focus_is_ours();
}

class DesktopObserver final : public Observer {
public:
    DesktopObserver() = default;
    DesktopObserver(const DesktopObserver&) = delete;
    DesktopObserver& operator=(const DesktopObserver&) = delete;

    ~DesktopObserver() override {
        stop();
        g_object_unref(cancellable_);
    }

    // A second start (the program made again in one process, as tests do) first ends what
    // the first one set up.
    void start(Handler handler) override {
        stop();
        handler_ = std::move(handler);
        focus_ = std::make_unique<FocusTracker>(
            &any_gtk_window_focused,
            [alive = std::weak_ptr<int>(alive_)](std::chrono::milliseconds delay, std::function<void()> fn) {
                struct Later {
                    std::weak_ptr<int> alive;
                    std::function<void()> fn;
                };
                g_timeout_add_full(
                    G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
                    [](gpointer data) -> gboolean {
                        auto* later = static_cast<Later*>(data);
                        if (!later->alive.expired()) later->fn();
                        return G_SOURCE_REMOVE;
                    },
                    new Later{alive, std::move(fn)}, [](gpointer data) { delete static_cast<Later*>(data); });
            },
            handler_);
        // Without a display there are no windows of ours whose focus could tell anything.
        if (gdk_display_get_default() != nullptr) {
            x11_focus::watch();
            watch_focus();
        }
        g_bus_get(G_BUS_TYPE_SYSTEM, cancellable_, &DesktopObserver::on_system_bus, this);
        g_bus_get(G_BUS_TYPE_SESSION, cancellable_, &DesktopObserver::on_session_bus, this);
    }

    std::chrono::milliseconds left_ago() override {
        return focus_ ? focus_->left_ago() : std::chrono::milliseconds(0);
    }

private:
    // Ends everything that could still call back into the observer: the focus hooks and the
    // queued focus check, the bus subscriptions and the bus requests on their way. A settle
    // timer still pending holds the old token and does nothing.
    void stop() {
        alive_ = std::make_shared<int>(0);
        for (const auto& [signal, hook] : hooks_) g_signal_remove_emission_hook(signal, hook);
        hooks_.clear();
        if (focus_check_ != 0) g_source_remove(focus_check_);
        focus_check_ = 0;
        g_cancellable_cancel(cancellable_);
        g_object_unref(cancellable_);
        cancellable_ = g_cancellable_new();
        for (const auto& [bus, id] : subscriptions_) g_dbus_connection_signal_unsubscribe(bus, id);
        subscriptions_.clear();
        g_clear_object(&system_);
        g_clear_object(&session_);
    }

    void send(Notice notice) { handler_(notice); }

    // Every GTK window's focus events, dialogs created later included. The hook runs before
    // the window has recorded its new state, so the tracker looks once the event is handled.
    void watch_focus() {
        // The widget class must exist before its signals can be looked up; it stays referenced.
        g_type_class_ref(GTK_TYPE_WIDGET);
        for (const char* name : {"focus-in-event", "focus-out-event"}) {
            const guint signal = g_signal_lookup(name, GTK_TYPE_WIDGET);
            hooks_.emplace_back(signal, g_signal_add_emission_hook(
                                            signal, 0, &DesktopObserver::on_focus_event, this, nullptr));
        }
    }

    static gboolean on_focus_event(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
        auto* self = static_cast<DesktopObserver*>(data);
        GObject* instance = G_OBJECT(g_value_get_object(&params[0]));
        if (!GTK_IS_WINDOW(instance) || self->focus_check_ != 0) return TRUE;
        self->focus_check_ = g_idle_add(
            [](gpointer user) -> gboolean {
                auto* observer = static_cast<DesktopObserver*>(user);
                observer->focus_check_ = 0;
                observer->focus_->focus_changed();
                return G_SOURCE_REMOVE;
            },
            self);
        return TRUE;  // stay hooked
    }

    static void on_system_bus(GObject*, GAsyncResult* result, gpointer data) {
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (bus == nullptr) return;  // no system bus (or the observer went): no sleep or session notices
        auto* self = static_cast<DesktopObserver*>(data);
        self->system_ = bus;
        self->subscribe(bus, LOGIN1.data(), MANAGER.data(), "PrepareForSleep", LOGIN1_PATH.data(), nullptr,
                        &DesktopObserver::on_prepare_for_sleep);
        g_dbus_connection_call(bus, LOGIN1.data(), LOGIN1_PATH.data(), MANAGER.data(), "GetSessionByPID",
                               g_variant_new("(u)", static_cast<guint32>(getpid())), G_VARIANT_TYPE("(o)"),
                               G_DBUS_CALL_FLAGS_NONE, -1, self->cancellable_,
                               &DesktopObserver::on_session_by_pid, self);
    }

    // The reply to a bus call, or null; also null, with `gone` set, when the observer went.
    static GVariant* call_reply(GObject* source, GAsyncResult* result, bool& gone) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        gone = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error != nullptr) g_error_free(error);
        return reply;
    }

    static void on_session_by_pid(GObject* source, GAsyncResult* result, gpointer data) {
        bool gone = false;
        GVariant* reply = call_reply(source, result, gone);
        if (gone) return;
        auto* self = static_cast<DesktopObserver*>(data);
        if (reply != nullptr) {
            self->watch_session(reply);
            return;
        }
        // Started outside the session's process tree (a service manager, say): the session
        // that logind names for this user's display.
        const char* id = g_getenv("XDG_SESSION_ID");
        if (id == nullptr || *id == '\0') return;
        g_dbus_connection_call(self->system_, LOGIN1.data(), LOGIN1_PATH.data(), MANAGER.data(), "GetSession",
                               g_variant_new("(s)", id), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
                               self->cancellable_, &DesktopObserver::on_session_by_id, self);
    }

    static void on_session_by_id(GObject* source, GAsyncResult* result, gpointer data) {
        bool gone = false;
        GVariant* reply = call_reply(source, result, gone);
        if (reply != nullptr) static_cast<DesktopObserver*>(data)->watch_session(reply);
    }

    void subscribe(GDBusConnection* bus, const gchar* sender, const gchar* interface, const gchar* member,
                   const gchar* path, const gchar* arg0, GDBusSignalCallback callback) {
        subscriptions_.emplace_back(
            bus, g_dbus_connection_signal_subscribe(bus, sender, interface, member, path, arg0,
                                                    G_DBUS_SIGNAL_FLAGS_NONE, callback, this, nullptr));
    }

    void watch_session(GVariant* reply) {
        const gchar* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        subscribe(system_, LOGIN1.data(), SESSION.data(), "Lock", path, nullptr,
                  &DesktopObserver::on_session_lock);
        subscribe(system_, LOGIN1.data(), PROPERTIES.data(), "PropertiesChanged", path, SESSION.data(),
                  &DesktopObserver::on_session_properties);
        g_variant_unref(reply);
    }

    static void on_session_bus(GObject*, GAsyncResult* result, gpointer data) {
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (bus == nullptr) return;  // no session bus, or the observer went
        auto* self = static_cast<DesktopObserver*>(data);
        self->session_ = bus;
        self->subscribe(bus, nullptr, nullptr, "ActiveChanged", nullptr, nullptr,
                        &DesktopObserver::on_screen_saver);
        self->subscribe(bus, nullptr, PROPERTIES.data(), "PropertiesChanged", DISPLAY_CONFIG_PATH.data(),
                        DISPLAY_CONFIG.data(), &DesktopObserver::on_display_config);
    }

    static bool first_bool(GVariant* parameters) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return false;
        gboolean value = FALSE;
        g_variant_get(parameters, "(b)", &value);
        return value != FALSE;
    }

    static void on_prepare_for_sleep(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                     GVariant* parameters, gpointer data) {
        // Sent with true before sleeping and with false after waking.
        if (first_bool(parameters)) static_cast<DesktopObserver*>(data)->send(Notice::WillSleep);
    }

    static void on_session_lock(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                GVariant*, gpointer data) {
        static_cast<DesktopObserver*>(data)->send(Notice::ScreenLocked);
    }

    // Calls `fn` with each changed property of a PropertiesChanged(sa{sv}as) for `interface`.
    template <class Fn>
    static void each_changed(GVariant* parameters, std::string_view interface, Fn fn) {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
        const gchar* name = nullptr;
        GVariantIter* changed = nullptr;
        g_variant_get(parameters, "(&sa{sv}as)", &name, &changed, nullptr);
        if (interface == name) {
            const gchar* key = nullptr;
            GVariant* value = nullptr;
            while (g_variant_iter_loop(changed, "{&sv}", &key, &value)) fn(std::string_view(key), value);
        }
        g_variant_iter_free(changed);
    }

    static void on_session_properties(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar*, GVariant* parameters, gpointer data) {
        auto* self = static_cast<DesktopObserver*>(data);
        each_changed(parameters, SESSION, [self](std::string_view key, GVariant* value) {
            if (!g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) return;
            const bool on = g_variant_get_boolean(value) != FALSE;
            if (key == "Active" && !on) self->send(Notice::SessionResignedActive);
            if (key == "LockedHint" && on) self->send(Notice::ScreenLocked);
        });
    }

    static void on_screen_saver(GDBusConnection*, const gchar*, const gchar*, const gchar* interface,
                                const gchar*, GVariant* parameters, gpointer data) {
        bool known = false;
        for (std::string_view saver : SCREEN_SAVERS) known = known || saver == interface;
        if (known && first_bool(parameters)) static_cast<DesktopObserver*>(data)->send(Notice::ScreenLocked);
    }

    static void on_display_config(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                                  GVariant* parameters, gpointer data) {
        auto* self = static_cast<DesktopObserver*>(data);
        each_changed(parameters, DISPLAY_CONFIG, [self](std::string_view key, GVariant* value) {
            // 0 is on; standby, suspend and off all mean the displays went to sleep.
            if (key == "PowerSaveMode" && g_variant_is_of_type(value, G_VARIANT_TYPE_INT32) &&
                g_variant_get_int32(value) != 0) {
                self->send(Notice::ScreensDidSleep);
            }
        });
    }

    Handler handler_;
    std::unique_ptr<FocusTracker> focus_;
    // The tracker's settle timers hold this token weakly: they do nothing once it is replaced.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // The focus signals' emission hooks (signal, hook) and the queued focus check.
    std::vector<std::pair<guint, gulong>> hooks_;
    guint focus_check_ = 0;
    // Cancels the bus requests still on their way when the observer goes.
    GCancellable* cancellable_ = g_cancellable_new();
    GDBusConnection* system_ = nullptr;
    GDBusConnection* session_ = nullptr;
    std::vector<std::pair<GDBusConnection*, guint>> subscriptions_;
};

}  // namespace

std::unique_ptr<Observer> desktop() { return std::make_unique<DesktopObserver>(); }

}  // namespace zentoka::platform::notifications

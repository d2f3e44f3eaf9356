// System notifications: the focus debounce with a scripted timer, and the desktop observer
// against a stand-in logind, screen saver and display configuration on a private bus.

#include "platform/notifications.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/handoff.hpp"

namespace zentoka::platform::notifications {
namespace {

// A focus tracker whose windows and timer the test plays.
struct FocusRig {
    bool focused = false;
    std::vector<std::function<void()>> timers;
    std::vector<std::chrono::milliseconds> delays;
    std::vector<Notice> notices;
    FocusTracker tracker{[this] { return focused; },
                         [this](std::chrono::milliseconds delay, std::function<void()> fn) {
                             delays.push_back(delay);
                             timers.push_back(std::move(fn));
                         },
                         [this](Notice n) { notices.push_back(n); }};

    void set(bool now_focused) {
        focused = now_focused;
        tracker.focus_changed();
    }
    void fire_timers() {
        auto due = std::move(timers);
        timers.clear();
        for (auto& fn : due) fn();
    }
};

TEST(FocusTracker, OnlyARealLeaveOrReturnCounts) {
    using N = Notice;
    // Steps: 'f' focus on one of our windows, 'u' no window of ours focused, 't' the settle
    // timer runs out.
    struct Case {
        const char* name;
        const char* steps;
        std::vector<Notice> expected;
    };
    const Case cases[] = {
        {"first focus makes the app active", "f", {N::AppBecameActive}},
        {"leaving counts once the focus settled away", "fut", {N::AppBecameActive, N::AppResignedActive}},
        {"not before it settled", "fu", {N::AppBecameActive}},
        {"moving between our windows or dialogs", "fuft", {N::AppBecameActive}},
        {"leave and come back", "futf", {N::AppBecameActive, N::AppResignedActive, N::AppBecameActive}},
        {"repeated focus-out events start one timer", "fuuut", {N::AppBecameActive, N::AppResignedActive}},
        {"never active, never left", "ut", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FocusRig rig;
        for (const char* s = c.steps; *s != '\0'; ++s) {
            if (*s == 'f') rig.set(true);
            if (*s == 'u') rig.set(false);
            if (*s == 't') rig.fire_timers();
        }
        EXPECT_EQ(rig.notices, c.expected);
        for (auto delay : rig.delays) EXPECT_EQ(delay, FOCUS_SETTLE);
    }
}

// The leave counts from when the focus went, not from when the settle found it gone.
TEST(FocusTracker, TheLeaveIsDatedWhenTheFocusWent) {
    auto now = std::chrono::steady_clock::time_point(std::chrono::hours(1));
    std::function<void()> settle;
    std::chrono::milliseconds ago_at_notice{-1};
    bool focused = true;
    FocusTracker* self = nullptr;
    FocusTracker tracker{[&] { return focused; },
                         [&](std::chrono::milliseconds, std::function<void()> fn) { settle = std::move(fn); },
                         [&](Notice n) {
                             if (n == Notice::AppResignedActive) ago_at_notice = self->left_ago();
                         },
                         [&] { return now; }};
    self = &tracker;
    tracker.focus_changed();
    const auto left = now;
    focused = false;
    tracker.focus_changed();
    now += std::chrono::milliseconds(400);  // a busy main loop runs the settle late
    ASSERT_TRUE(settle);
    settle();
    EXPECT_EQ(tracker.left_at(), left);
    EXPECT_EQ(ago_at_notice, std::chrono::milliseconds(400));
}

TEST(FocusTracker, RepeatedLeavesStartOneTimer) {
    FocusRig rig;
    rig.set(true);
    rig.set(false);
    rig.set(false);
    EXPECT_EQ(rig.timers.size(), 1U);
}

TEST(ManualObserver, DeliversWhatTheTestSends) {
    ManualObserver observer;
    std::vector<Notice> got;
    observer.send(Notice::WillSleep);  // before start: nowhere to go
    observer.start([&](Notice n) { got.push_back(n); });
    observer.send(Notice::ScreenLocked);
    EXPECT_EQ(got, std::vector<Notice>{Notice::ScreenLocked});
}

// --- The desktop observer on a private bus ----------------------------------------------------

constexpr const char* SESSION_PATH = "/org/freedesktop/login1/session/_31";

constexpr const char* LOGIND_XML = R"xml(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
</node>)xml";

void on_logind_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                      GDBusMethodInvocation* call, gpointer) {
    g_dbus_method_invocation_return_value(call, g_variant_new("(o)", SESSION_PATH));
}

// One private bus standing in for both the system and the session bus, with a logind that
// answers on its own thread.
class DesktopBus : public ::testing::Environment {
public:
    void SetUp() override {
        if (!g_find_program_in_path("dbus-daemon")) return;
        // The private bus unsets DISPLAY; the window test below still needs it.
        const gchar* display = g_getenv("DISPLAY");
        const std::string saved_display = display != nullptr ? display : "";
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        if (!saved_display.empty()) g_setenv("DISPLAY", saved_display.c_str(), TRUE);
        const std::string address = g_test_dbus_get_bus_address(bus_);
        g_setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), TRUE);
        server_ = std::thread([this, address] { serve(address); });
        ready_.get_future().wait();
    }
    void TearDown() override {
        if (bus_ == nullptr) return;
        // The observer's bus connections would end the process when the bus goes away.
        for (GBusType type : {G_BUS_TYPE_SYSTEM, G_BUS_TYPE_SESSION}) {
            if (GDBusConnection* shared = g_bus_get_sync(type, nullptr, nullptr)) {
                g_dbus_connection_set_exit_on_close(shared, FALSE);
                g_object_unref(shared);
            }
        }
        g_main_loop_quit(loop_);
        server_.join();
        // Stop, not down: the observer keeps its bus connections for the life of the process.
        // Not unreferenced either: its finalizer would wait for those connections to go.
        g_test_dbus_stop(bus_);
    }
    static GDBusConnection* emitter() { return connection_; }

private:
    void serve(const std::string& address) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        connection_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(LOGIND_XML, nullptr);
        static const GDBusInterfaceVTable vtable = {on_logind_method, nullptr, nullptr, {}};
        g_dbus_connection_register_object(connection_, "/org/freedesktop/login1", node->interfaces[0],
                                          &vtable, nullptr, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply == nullptr) connection_ = nullptr;
        if (reply != nullptr) g_variant_unref(reply);
        // Ready only once the loop runs, so a quit from TearDown can never come before it.
        handoff::run_idle(context, [this] { ready_.set_value(); });
        g_main_loop_run(loop_);
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    GTestDBus* bus_ = nullptr;
    std::promise<void> ready_;
    GMainLoop* loop_ = nullptr;
    std::thread server_;
    static inline GDBusConnection* connection_ = nullptr;
};

[[maybe_unused]] ::testing::Environment* const g_desktop_bus =
    ::testing::AddGlobalTestEnvironment(new DesktopBus);

void pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

GVariant* properties(const char* interface, const char* key, GVariant* value) {
    GVariantBuilder changed;
    g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&changed, "{sv}", key, value);
    return g_variant_new("(sa{sv}as)", interface, &changed, nullptr);
}

TEST(DesktopObserver, TurnsSessionAndSleepSignalsIntoNotices) {
    GDBusConnection* bus = DesktopBus::emitter();
    if (bus == nullptr) GTEST_SKIP() << "no private bus";
    std::vector<Notice> got;
    auto observer = desktop();
    observer->start([&](Notice n) { got.push_back(n); });

    // The observer finds its session asynchronously; a lock of that session tells us it listens.
    pump_until(
        [&] {
            g_dbus_connection_emit_signal(bus, nullptr, SESSION_PATH, "org.freedesktop.login1.Session",
                                          "Lock", nullptr, nullptr);
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            pump_until([&] { return !got.empty(); }, std::chrono::milliseconds(20));
            return !got.empty();
        },
        std::chrono::seconds(5));
    ASSERT_FALSE(got.empty()) << "the observer never subscribed to its session";

    struct Case {
        const char* name;
        const char* path;
        const char* interface;
        const char* member;
        std::function<GVariant*()> parameters;
        std::vector<Notice> expected;
    };
    const Case cases[] = {
        {"going to sleep",
         "/org/freedesktop/login1",
         "org.freedesktop.login1.Manager",
         "PrepareForSleep",
         [] { return g_variant_new("(b)", TRUE); },
         {Notice::WillSleep}},
        {"waking up",
         "/org/freedesktop/login1",
         "org.freedesktop.login1.Manager",
         "PrepareForSleep",
         [] { return g_variant_new("(b)", FALSE); },
         {}},
        {"our session locked",
         SESSION_PATH,
         "org.freedesktop.login1.Session",
         "Lock",
         [] { return nullptr; },
         {Notice::ScreenLocked}},
        {"another session locked",
         "/org/freedesktop/login1/session/_32",
         "org.freedesktop.login1.Session",
         "Lock",
         [] { return nullptr; },
         {}},
        {"session switched away",
         SESSION_PATH,
         "org.freedesktop.DBus.Properties",
         "PropertiesChanged",
         [] { return properties("org.freedesktop.login1.Session", "Active", g_variant_new_boolean(FALSE)); },
         {Notice::SessionResignedActive}},
        {"session back",
         SESSION_PATH,
         "org.freedesktop.DBus.Properties",
         "PropertiesChanged",
         [] { return properties("org.freedesktop.login1.Session", "Active", g_variant_new_boolean(TRUE)); },
         {}},
        {"locked hint",
         SESSION_PATH,
         "org.freedesktop.DBus.Properties",
         "PropertiesChanged",
         [] {
             return properties("org.freedesktop.login1.Session", "LockedHint", g_variant_new_boolean(TRUE));
         },
         {Notice::ScreenLocked}},
        {"screen saver on",
         "/org/gnome/ScreenSaver",
         "org.gnome.ScreenSaver",
         "ActiveChanged",
         [] { return g_variant_new("(b)", TRUE); },
         {Notice::ScreenLocked}},
        {"freedesktop screen saver on",
         "/org/freedesktop/ScreenSaver",
         "org.freedesktop.ScreenSaver",
         "ActiveChanged",
         [] { return g_variant_new("(b)", TRUE); },
         {Notice::ScreenLocked}},
        {"screen saver off",
         "/org/gnome/ScreenSaver",
         "org.gnome.ScreenSaver",
         "ActiveChanged",
         [] { return g_variant_new("(b)", FALSE); },
         {}},
        {"some other ActiveChanged",
         "/org/example/Thing",
         "org.example.Thing",
         "ActiveChanged",
         [] { return g_variant_new("(b)", TRUE); },
         {}},
        {"displays asleep",
         "/org/gnome/Mutter/DisplayConfig",
         "org.freedesktop.DBus.Properties",
         "PropertiesChanged",
         [] { return properties("org.gnome.Mutter.DisplayConfig", "PowerSaveMode", g_variant_new_int32(3)); },
         {Notice::ScreensDidSleep}},
        {"displays on",
         "/org/gnome/Mutter/DisplayConfig",
         "org.freedesktop.DBus.Properties",
         "PropertiesChanged",
         [] { return properties("org.gnome.Mutter.DisplayConfig", "PowerSaveMode", g_variant_new_int32(0)); },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        got.clear();
        g_dbus_connection_emit_signal(bus, nullptr, c.path, c.interface, c.member, c.parameters(), nullptr);
        // A marker behind it: once the marker is in, everything sent before it is too.
        g_dbus_connection_emit_signal(bus, nullptr, SESSION_PATH, "org.freedesktop.login1.Session", "Lock",
                                      nullptr, nullptr);
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        const std::size_t want = c.expected.size() + 1;
        pump_until([&] { return got.size() >= want; }, std::chrono::seconds(2));
        ASSERT_EQ(got.size(), want);
        got.pop_back();
        EXPECT_EQ(got, c.expected);
    }
}

// --- The focus of real windows ----------------------------------------------------------------

TEST(DesktopObserver, FocusMovingBetweenOurWindowsIsNotLeaving) {
    // Other tests' windows on a shared display could take the focus midway: this one runs on
    // a display of its own (the notifications_focus test of tests/CMakeLists.txt).
    if (g_getenv("ZENTOKA_OWN_DISPLAY") == nullptr) GTEST_SKIP() << "needs a display of its own";
    if (g_getenv("DISPLAY") == nullptr || gtk_init_check(nullptr, nullptr) == FALSE) {
        GTEST_SKIP() << "no X display";
    }
    std::vector<Notice> got;
    auto observer = desktop();
    observer->start([&](Notice n) {
        if (n == Notice::AppBecameActive || n == Notice::AppResignedActive) got.push_back(n);
    });
    GtkWidget* main_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* dialog = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(main_window);
    gtk_widget_show(dialog);
    auto focus = [](GtkWidget* window) {
        // No window manager on the test display: GDK gives the input focus itself.
        gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
    };
    auto settle = [&] { pump_until([] { return false; }, FOCUS_SETTLE * 3); };
    pump_until([&] { return gtk_widget_get_mapped(main_window) && gtk_widget_get_mapped(dialog); },
               std::chrono::seconds(2));

    focus(main_window);
    settle();
    EXPECT_EQ(got, std::vector<Notice>{Notice::AppBecameActive});

    focus(dialog);  // our own dialog: still inside the application
    settle();
    EXPECT_EQ(got, std::vector<Notice>{Notice::AppBecameActive});

    gtk_widget_hide(dialog);  // the focus falls back to the desktop: the app was left
    settle();
    EXPECT_EQ(got, (std::vector<Notice>{Notice::AppBecameActive, Notice::AppResignedActive}));

    focus(main_window);  // and returned to
    settle();
    EXPECT_EQ(got, (std::vector<Notice>{Notice::AppBecameActive, Notice::AppResignedActive,
                                        Notice::AppBecameActive}));
    gtk_widget_destroy(dialog);
    gtk_widget_destroy(main_window);
}

TEST(DesktopObserver, AStartThatEndedHearsNothingMore) {
    if (g_getenv("ZENTOKA_OWN_DISPLAY") == nullptr) GTEST_SKIP() << "needs a display of its own";
    if (g_getenv("DISPLAY") == nullptr || gtk_init_check(nullptr, nullptr) == FALSE) {
        GTEST_SKIP() << "no X display";
    }
    // The observer goes, or is started again (as when the program is made again in one
    // process), while it waits for a leave to settle.
    struct Case {
        const char* name;
        std::function<void(std::unique_ptr<Observer>&)> end;
    };
    const Case cases[] = {
        {"the observer goes", [](std::unique_ptr<Observer>& observer) { observer.reset(); }},
        {"the observer starts again",
         [](std::unique_ptr<Observer>& observer) { observer->start([](Notice) {}); }},
    };
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Outlives the first start, so a call that comes after it ended is counted, not a crash.
        auto heard = std::make_shared<int>(0);
        auto observer = desktop();
        observer->start([heard](Notice n) {
            if (n == Notice::AppBecameActive || n == Notice::AppResignedActive) ++*heard;
        });
        gtk_widget_show(window);
        pump_until([&] { return gtk_widget_get_mapped(window); }, std::chrono::seconds(2));
        gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
        pump_until([&] { return *heard == 1; }, std::chrono::seconds(2));
        ASSERT_EQ(*heard, 1) << "the window never had the focus";

        // The focus leaves: the observer waits for it to settle, and that start ends meanwhile.
        gtk_widget_hide(window);
        pump_until([&] { return !gtk_window_is_active(GTK_WINDOW(window)); }, std::chrono::seconds(2));
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        c.end(observer);

        // Its settle time passes and the focus comes and goes again: nothing reaches its handler.
        pump_until([] { return false; }, FOCUS_SETTLE * 3);
        gtk_widget_show(window);
        gdk_window_focus(gtk_widget_get_window(window), GDK_CURRENT_TIME);
        pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window)); }, std::chrono::seconds(2));
        pump_until([] { return false; }, FOCUS_SETTLE * 3);
        EXPECT_EQ(*heard, 1);
        gtk_widget_hide(window);
        pump_until([&] { return !gtk_window_is_active(GTK_WINDOW(window)); }, std::chrono::seconds(2));
    }
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace zentoka::platform::notifications

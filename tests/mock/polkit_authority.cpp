// The stand-in polkitd (see polkit_authority.hpp).

#include "mock/polkit_authority.hpp"

#include <unistd.h>

#include "platform/auth.hpp"
#include "platform/handoff.hpp"

namespace zentoka::test {

using platform::auth::UNLOCK_ACTION;

// These switches are atomic because a test changes them on its own thread while the authority's
// thread reads them during a call.
std::atomic<Script> g_script{Script::Authorized};
std::atomic<bool> g_registered{true};
std::atomic<bool> g_interactive{false};
std::atomic<bool> g_serving{true};
// Only the pointer is kept, so the error name must outlive its use; a string literal does.
std::atomic<const char*> g_enumerate_error{nullptr};
std::atomic<int> g_changed_burst{1};
std::atomic<int> g_granted{0};

namespace {

// What polkitd tells every client when agents or authorizations change.
void send_changed(GDBusConnection* connection) {
    // The null destination broadcasts the signal to every client that subscribed to it. A burst of
    // 0 sends nothing.
    for (int i = 0; i < g_changed_burst; ++i) {
        g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/PolicyKit1/Authority",
                                      "org.freedesktop.PolicyKit1.Authority", "Changed", nullptr, nullptr);
    }
}

// GDBus checks incoming calls against this description and refuses unknown methods or wrong
// argument types itself. The format strings used to unpack arguments in on_method rely on that, so
// a signature changed here must change there too.
constexpr const char* AUTHORITY_XML = R"xml(<node>
  <interface name="org.freedesktop.PolicyKit1.Authority">
    <method name="EnumerateActions">
      <arg type="s" direction="in"/><arg type="a(ssssssuuua{ss})" direction="out"/>
    </method>
    <method name="CheckAuthorization">
      <arg type="(sa{sv})" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{ss}" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="(bba{ss})" direction="out"/>
    </method>
    <method name="CancelCheckAuthorization"><arg type="s" direction="in"/></method>
    <method name="RegisterAuthenticationAgent">
      <arg type="(sa{sv})" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
    </method>
    <method name="UnregisterAuthenticationAgent">
      <arg type="(sa{sv})" direction="in"/><arg type="s" direction="in"/>
    </method>
    <method name="AuthenticationAgentResponse2">
      <arg type="u" direction="in"/><arg type="s" direction="in"/><arg type="(sa{sv})" direction="in"/>
    </method>
  </interface>
</node>)xml";

}  // namespace

// Written on the authority's thread and shared with the tests, so its fields are to be read and
// written under its mutex.
AgentRecord g_agent;

namespace {

// The outer parentheses of the format are the tuple of return values, the inner ones the single
// struct inside it. The untouched builder yields an empty details map.
GVariant* result_of(bool authorized, bool challenge) {
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
    return g_variant_new("((bba{ss}))", authorized ? TRUE : FALSE, challenge ? TRUE : FALSE, &details);
}

// Like polkitd: a check that needs the user goes to the agent registered for the subject; with
// none, it answers "not authorised, a challenge" at once.
void check_through_agent(GDBusConnection* connection, GDBusMethodInvocation* call) {
    // The address is copied out under the lock, which is then released before any D-Bus call is
    // made.
    std::string sender;
    std::string path;
    {
        std::lock_guard hold(g_agent.mutex);
        sender = g_agent.sender;
        path = g_agent.path;
        // The cookie ties the agent's later response to this check; process 4321 gets
        // "cookie-4321". Clearing `answered` keeps a response to an earlier check from passing
        // this one.
        g_agent.cookie = "cookie-" + std::to_string(::getpid());
        g_agent.answered = false;
    }
    if (sender.empty()) {
        g_dbus_method_invocation_return_value(call, result_of(false, true));
        return;
    }
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
    GVariantBuilder identities;
    // One identity is offered: the user this process runs as. g_variant_new and
    // g_variant_builder_add consume the builders handed to them, so none is cleared here.
    g_variant_builder_init(&identities, G_VARIANT_TYPE("a(sa{sv})"));
    GVariantBuilder uid;
    g_variant_builder_init(&uid, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&uid, "{sv}", "uid", g_variant_new_uint32(::getuid()));
    g_variant_builder_add(&identities, "(sa{sv})", "unix-user", &uid);
    {
        std::lock_guard hold(g_agent.mutex);
        // Set only once an agent is known to exist, and before the call goes out, so it stays
        // false for a check answered without one.
        g_agent.asked = true;
    }
    // This must not block: the agent sends AuthenticationAgentResponse2 before it finishes
    // BeginAuthentication, and that response is handled by the very loop this code runs on. `call`
    // travels along as user data and stays unanswered until the callback completes it.
    g_dbus_connection_call(
        connection, sender.c_str(), path.c_str(), "org.freedesktop.PolicyKit1.AuthenticationAgent",
        "BeginAuthentication",
        g_variant_new("(sssa{ss}sa(sa{sv}))", std::string(UNLOCK_ACTION).c_str(), "Unlock", "", &details,
                      ("cookie-" + std::to_string(::getpid())).c_str(), &identities),
        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
            if (reply != nullptr) g_variant_unref(reply);
            // Like polkitd: an agent that answers with polkit's "Cancelled" was dismissed.
            gchar* remote = error != nullptr ? g_dbus_error_get_remote_error(error) : nullptr;
            // g_strcmp0 accepts null, so success and errors that did not come from the remote side
            // both count as not dismissed.
            const bool dismissed = g_strcmp0(remote, "org.freedesktop.PolicyKit1.Error.Cancelled") == 0;
            g_free(remote);
            if (error != nullptr) g_error_free(error);
            bool answered = false;
            {
                std::lock_guard hold(g_agent.mutex);
                // The agent has to finish without an error in either mode. AgentRequired also
                // needs a response with the matching cookie, while AgentAnswers does without it.
                answered = (g_agent.answered || g_script == Script::AgentAnswers) && reply != nullptr;
                g_agent.dismissed = dismissed;
            }
            // Counted before the reply goes out, so a client that has its answer already finds the
            // new count.
            if (answered) ++g_granted;
            GVariantBuilder verdict;
            g_variant_builder_init(&verdict, G_VARIANT_TYPE("a{ss}"));
            if (dismissed) g_variant_builder_add(&verdict, "{ss}", "polkit.dismissed", "true");
            g_dbus_method_invocation_return_value(static_cast<GDBusMethodInvocation*>(data),
                                                  g_variant_new("((bba{ss}))", answered, FALSE, &verdict));
        },
        call);
    // Sent while the check is still open, so clients receive "Changed" in the middle of an
    // authentication.
    send_changed(connection);
}

// Like polkitd: a check that is cancelled while an agent asks makes the agent stop asking.
void cancel_through_agent(GDBusConnection* connection) {
    std::string sender;
    std::string path;
    std::string cookie;
    {
        std::lock_guard hold(g_agent.mutex);
        // With no agent there is nobody to tell, and cancel_sent stays as it was.
        if (g_agent.sender.empty()) return;
        sender = g_agent.sender;
        path = g_agent.path;
        cookie = g_agent.cookie;
        g_agent.cancel_sent = true;
    }
    // Nobody waits for the result, hence no callback. The cancelled check is not answered here;
    // that happens when the agent's BeginAuthentication returns.
    g_dbus_connection_call(connection, sender.c_str(), path.c_str(),
                           "org.freedesktop.PolicyKit1.AuthenticationAgent", "CancelAuthentication",
                           g_variant_new("(s)", cookie.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
}

// Runs on the thread of PolkitBus::serve for each call to the authority. An invocation must be
// answered exactly once, so each branch replies, or hands the invocation on, and returns. The
// order matters: agent bookkeeping and checks bound for an agent come before the g_serving test,
// so they work even when it is false.
void on_method(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
               const gchar* method, GVariant* params, GDBusMethodInvocation* call, gpointer) {
    if (g_strcmp0(method, "RegisterAuthenticationAgent") == 0) {
        const gchar* kind = nullptr;
        const gchar* path = nullptr;
        // The null pointers skip the subject's details and the locale. `kind` and `path` point
        // into `params` and are copied into the record's strings below.
        g_variant_get(params, "((&sa{sv})&s&s)", &kind, nullptr, nullptr, &path);
        std::lock_guard hold(g_agent.mutex);
        g_agent.sender = sender;
        g_agent.path = path;
        g_agent.subject_kind = kind;
        g_dbus_method_invocation_return_value(call, nullptr);
        send_changed(connection);
        return;
    }
    if (g_strcmp0(method, "UnregisterAuthenticationAgent") == 0) {
        {
            std::lock_guard hold(g_agent.mutex);
            // An empty sender is what marks "no agent"; the next check then gets its challenge at
            // once.
            g_agent.sender.clear();
        }
        g_dbus_method_invocation_return_value(call, nullptr);
        send_changed(connection);
        return;
    }
    if (g_strcmp0(method, "CancelCheckAuthorization") == 0) {
        cancel_through_agent(connection);
        g_dbus_method_invocation_return_value(call, nullptr);
        return;
    }
    if (g_strcmp0(method, "AuthenticationAgentResponse2") == 0) {
        const gchar* cookie = nullptr;
        g_variant_get(params, "(u&s(sa{sv}))", nullptr, &cookie, nullptr, nullptr);
        std::lock_guard hold(g_agent.mutex);
        // A response with another cookie sets this to false, so it cannot pass the current check.
        g_agent.answered = g_agent.cookie == cookie;
        g_dbus_method_invocation_return_value(call, nullptr);
        return;
    }
    if (g_strcmp0(method, "CheckAuthorization") == 0 &&
        (g_script == Script::AgentRequired || g_script == Script::AgentAnswers)) {
        check_through_agent(connection, call);
        return;
    }
    if (!g_serving) {
        // What the bus answers when no authority owns the name and none can be started.
        g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.ServiceUnknown", "gone");
        return;
    }
    if (g_strcmp0(method, "EnumerateActions") == 0 && g_enumerate_error.load() != nullptr) {
        g_dbus_method_invocation_return_dbus_error(call, g_enumerate_error.load(), "refused");
        return;
    }
    if (g_strcmp0(method, "EnumerateActions") == 0) {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(ssssssuuua{ss})"));
        // An unrelated action is always listed, so a client has to look for its own action and not
        // just for a non-empty list. The null stands for an empty annotations map.
        g_variant_builder_add(&list, "(ssssssuuua{ss})", "org.example.other", "", "", "", "", "", 2u, 2u, 2u,
                              nullptr);
        if (g_registered) {
            g_variant_builder_add(&list, "(ssssssuuua{ss})", std::string(UNLOCK_ACTION).c_str(), "", "", "",
                                  "", "", 2u, 2u, 2u, nullptr);
        }
        g_dbus_method_invocation_return_value(call, g_variant_new("(a(ssssssuuua{ss}))", &list));
        return;
    }
    if (g_strcmp0(method, "CheckAuthorization") == 0) {
        guint32 flags = 0;
        // Index 3 is the fourth argument, after subject, action and details. Its lowest bit says
        // whether the user may be asked.
        g_variant_get_child(params, 3, "u", &flags);
        g_interactive = (flags & 1u) != 0;
        switch (g_script.load()) {
            // These three share one reply shape. Dismissed differs from NotAuthorized only by the
            // "polkit.dismissed" detail, which tells a client that the user closed the prompt.
            case Script::Authorized:
            case Script::Dismissed:
            case Script::NotAuthorized: {
                const bool authorized = g_script == Script::Authorized;
                if (authorized) ++g_granted;
                GVariantBuilder details;
                g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
                if (g_script == Script::Dismissed)
                    g_variant_builder_add(&details, "{ss}", "polkit.dismissed", "true");
                g_dbus_method_invocation_return_value(
                    call, g_variant_new("((bba{ss}))", authorized ? TRUE : FALSE, FALSE, &details));
                return;
            }
            case Script::ErrorCancelled:
                g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.PolicyKit1.Error.Cancelled",
                                                           "cancelled");
                return;
            case Script::ErrorFailed:
                g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.PolicyKit1.Error.Failed",
                                                           "no");
                return;
            // Checks with these scripts are taken to the agent further up; the labels make the
            // switch cover every Script value.
            case Script::AgentRequired:
            case Script::AgentAnswers:
                break;
        }
    }
    g_dbus_method_invocation_return_value(call, nullptr);
}

}  // namespace

// Path, cookie and subject kind stay behind, but count for nothing while the sender is empty;
// `answered` is cleared when the next check reaches an agent.
void reset_agent_record() {
    std::lock_guard hold(g_agent.mutex);
    g_agent.asked = false;
    g_agent.cancel_sent = false;
    g_agent.dismissed = false;
    g_agent.sender.clear();
}

// Starts the bus, redirects the environment, then starts the authority and waits until it serves.
// Without dbus-daemon installed it does nothing, and available() keeps its value. The promise can
// be fulfilled once, so each object is good for one successful up().
void PolkitBus::up(bool keep_session_bus) {
    if (!g_find_program_in_path("dbus-daemon")) return;
    // The test bus drops DISPLAY (against X11 autolaunch) and takes the session bus's place.
    const char* display = g_getenv("DISPLAY");
    // Copied because the text behind g_getenv may be gone once the environment changes. The
    // pointers serve afterwards only to tell "unset" from "empty".
    const std::string kept = display != nullptr ? display : "";
    const char* session = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string kept_session = session != nullptr ? session : "";
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    if (display != nullptr) g_setenv("DISPLAY", kept.c_str(), TRUE);
    if (keep_session_bus && session != nullptr)
        g_setenv("DBUS_SESSION_BUS_ADDRESS", kept_session.c_str(), TRUE);
    address_ = g_test_dbus_get_bus_address(bus_);
    // Has to be in place before the code under test first connects to the system bus, since GLib
    // shares one connection per bus type within a process.
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), TRUE);
    server_ = std::thread([this] { serve(address_); });
    // Also makes available_ and loop_, both written by the other thread, visible to this one.
    ready_.get_future().wait();
}

// The order matters: the loop ends, the thread closes its connection and is joined, and only then
// does the bus stop. A call without a running bus, or a second call, does nothing.
void PolkitBus::down() {
    if (bus_ == nullptr) return;
    g_main_loop_quit(loop_);
    server_.join();
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
    bus_ = nullptr;
}

void PolkitBus::serve(const std::string& address) {
    GMainContext* context = g_main_context_new();
    // GDBus delivers method calls to the context that is the thread's default at registration, so
    // this has to come before g_dbus_connection_register_object.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    // A connection of its own, not GLib's shared one, so the authority and the code under test
    // talk over the bus like separate processes. The message bus flag makes GDBus introduce itself
    // to the bus, which gives the connection its unique name.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(AUTHORITY_XML, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection, "/org/freedesktop/PolicyKit1/Authority",
                                      node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
    // The name is requested after the object is registered, so a client that finds the name also
    // finds the object. Blocking is fine here, as the loop is not running yet.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.PolicyKit1", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    available_ = reply != nullptr;
    if (reply != nullptr) g_variant_unref(reply);
    // Ready only once the loop runs, so a quit from TearDown can never come before it.
    handoff::run_idle(context, [this] { ready_.set_value(); });
    g_main_loop_run(loop_);
    // Reached after down() has quit the loop. The context is popped on the thread that pushed it,
    // and released last because the loop and the registration used it.
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

}  // namespace zentoka::test

// Device-owner authentication: the scripted double, and the polkit backend against an
// authority of our own on a private bus, so every answer polkit can give is played without
// a prompt on the real desktop.

#include "platform/auth.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "mock/vault.hpp"

namespace zentoka::platform::auth {
namespace {

TEST(ScriptedAuthenticator, AnswersInOrderAndRecordsReasons) {
    ScriptedAuthenticator auth;
    auth.push(Outcome::Cancelled);
    auth.push(Outcome::Failed);
    EXPECT_EQ(auth.authenticate("one"), Outcome::Cancelled);
    EXPECT_EQ(auth.authenticate("two"), Outcome::Failed);
    EXPECT_EQ(auth.authenticate("three"), Outcome::Success);
    EXPECT_EQ(auth.reasons(), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(auth.biometry(), "none");
}

TEST(ScriptedAuthenticator, UnavailableAnswersWithoutAPrompt) {
    ScriptedAuthenticator auth;
    auth.set_available(false);
    EXPECT_FALSE(auth.can_authenticate());
    EXPECT_EQ(auth.authenticate("why"), Outcome::NotAvailable);
    EXPECT_TRUE(auth.reasons().empty());
}

TEST(ScriptedAuthenticator, HeldPromptWaitsForRelease) {
    ScriptedAuthenticator auth;
    auth.hold();
    auto answer = std::async(std::launch::async, [&] { return auth.authenticate("held"); });
    auth.wait_for_prompts(1);
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    auth.release();
    EXPECT_EQ(answer.get(), Outcome::Success);
}

// --- polkit against a stand-in authority ------------------------------------------------------

enum class Script { Authorized, Dismissed, NotAuthorized, ErrorCancelled, ErrorFailed, AgentRequired };
std::atomic<Script> g_script{Script::Authorized};
std::atomic<bool> g_registered{true};
std::atomic<bool> g_interactive{false};
std::atomic<bool> g_serving{true};
// When set, the authority answers EnumerateActions with this D-Bus error.
std::atomic<const char*> g_enumerate_error{nullptr};
// How many "Changed" signals the authority sends each time an agent comes or goes and each time
// a check is taken to an agent. polkitd sends one; more make the window for a signal that reaches
// an authority object being freed wide.
std::atomic<int> g_changed_burst{1};

// What polkitd tells every client when agents or authorizations change.
void send_changed(GDBusConnection* connection) {
    for (int i = 0; i < g_changed_burst; ++i) {
        g_dbus_connection_emit_signal(connection, nullptr, "/org/freedesktop/PolicyKit1/Authority",
                                      "org.freedesktop.PolicyKit1.Authority", "Changed", nullptr, nullptr);
    }
}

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

// The agent side of the stand-in: who registered one, whether it was asked, what it answered.
struct AgentRecord {
    std::mutex mutex;
    std::string sender;  // empty: no agent registered
    std::string path;
    std::string subject_kind;
    std::string cookie;
    bool asked = false;
    bool answered = false;
    bool cancel_sent = false;  // the check was cancelled and the agent told so
};
AgentRecord g_agent;

GVariant* result_of(bool authorized, bool challenge) {
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
    return g_variant_new("((bba{ss}))", authorized ? TRUE : FALSE, challenge ? TRUE : FALSE, &details);
}

// Like polkitd: a check that needs the user goes to the agent registered for the subject; with
// none, it answers "not authorised, a challenge" at once.
void check_through_agent(GDBusConnection* connection, GDBusMethodInvocation* call) {
    std::string sender;
    std::string path;
    {
        std::lock_guard hold(g_agent.mutex);
        sender = g_agent.sender;
        path = g_agent.path;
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
    g_variant_builder_init(&identities, G_VARIANT_TYPE("a(sa{sv})"));
    GVariantBuilder uid;
    g_variant_builder_init(&uid, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&uid, "{sv}", "uid", g_variant_new_uint32(::getuid()));
    g_variant_builder_add(&identities, "(sa{sv})", "unix-user", &uid);
    {
        std::lock_guard hold(g_agent.mutex);
        g_agent.asked = true;
    }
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
            const bool dismissed = g_strcmp0(remote, "org.freedesktop.PolicyKit1.Error.Cancelled") == 0;
            g_free(remote);
            if (error != nullptr) g_error_free(error);
            bool answered = false;
            {
                std::lock_guard hold(g_agent.mutex);
                answered = g_agent.answered && reply != nullptr;
            }
            GVariantBuilder verdict;
            g_variant_builder_init(&verdict, G_VARIANT_TYPE("a{ss}"));
            if (dismissed) g_variant_builder_add(&verdict, "{ss}", "polkit.dismissed", "true");
            g_dbus_method_invocation_return_value(static_cast<GDBusMethodInvocation*>(data),
                                                  g_variant_new("((bba{ss}))", answered, FALSE, &verdict));
        },
        call);
    send_changed(connection);
}

// Like polkitd: a check that is cancelled while an agent asks makes the agent stop asking.
void cancel_through_agent(GDBusConnection* connection) {
    std::string sender;
    std::string path;
    std::string cookie;
    {
        std::lock_guard hold(g_agent.mutex);
        if (g_agent.sender.empty()) return;
        sender = g_agent.sender;
        path = g_agent.path;
        cookie = g_agent.cookie;
        g_agent.cancel_sent = true;
    }
    g_dbus_connection_call(connection, sender.c_str(), path.c_str(),
                           "org.freedesktop.PolicyKit1.AuthenticationAgent", "CancelAuthentication",
                           g_variant_new("(s)", cookie.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
}

void on_method(GDBusConnection* connection, const gchar* sender, const gchar*, const gchar*,
               const gchar* method, GVariant* params, GDBusMethodInvocation* call, gpointer) {
    if (g_strcmp0(method, "RegisterAuthenticationAgent") == 0) {
        const gchar* kind = nullptr;
        const gchar* path = nullptr;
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
        g_agent.answered = g_agent.cookie == cookie;
        g_dbus_method_invocation_return_value(call, nullptr);
        return;
    }
    if (g_strcmp0(method, "CheckAuthorization") == 0 && g_script == Script::AgentRequired) {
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
        g_variant_get_child(params, 3, "u", &flags);
        g_interactive = (flags & 1u) != 0;
        switch (g_script.load()) {
            case Script::Authorized:
            case Script::Dismissed:
            case Script::NotAuthorized: {
                const bool authorized = g_script == Script::Authorized;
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
            case Script::AgentRequired:
                break;
        }
    }
    g_dbus_method_invocation_return_value(call, nullptr);
}

// A private bus that stands in for the system bus, with the authority served on its own thread.
class PolkitBus : public ::testing::Environment {
public:
    void SetUp() override {
        if (!g_find_program_in_path("dbus-daemon")) return;
        // The test bus drops DISPLAY (against X11 autolaunch); our dialog needs it.
        const char* display = g_getenv("DISPLAY");
        const std::string kept = display != nullptr ? display : "";
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
        if (display != nullptr) g_setenv("DISPLAY", kept.c_str(), TRUE);
        const gchar* address = g_test_dbus_get_bus_address(bus_);
        g_setenv("DBUS_SYSTEM_BUS_ADDRESS", address, TRUE);
        server_ = std::thread([this, addr = std::string(address)] { serve(addr); });
        ready_.get_future().wait();
    }
    void TearDown() override {
        if (bus_ == nullptr) return;
        g_main_loop_quit(loop_);
        server_.join();
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }
    static bool available() { return available_; }

private:
    void serve(const std::string& address) {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(AUTHORITY_XML, nullptr);
        static const GDBusInterfaceVTable vtable = {on_method, nullptr, nullptr, {}};
        g_dbus_connection_register_object(connection, "/org/freedesktop/PolicyKit1/Authority",
                                          node->interfaces[0], &vtable, nullptr, nullptr, nullptr);
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.PolicyKit1", 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        available_ = reply != nullptr;
        if (reply != nullptr) g_variant_unref(reply);
        // Ready only once the loop runs, so a quit from TearDown can never come before it.
        GSource* started = g_idle_source_new();
        g_source_set_callback(
            started,
            [](gpointer data) -> gboolean {
                static_cast<std::promise<void>*>(data)->set_value();
                return G_SOURCE_REMOVE;
            },
            &ready_, nullptr);
        g_source_attach(started, context);
        g_source_unref(started);
        g_main_loop_run(loop_);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    GTestDBus* bus_ = nullptr;
    std::promise<void> ready_;
    GMainLoop* loop_ = nullptr;
    std::thread server_;
    static inline bool available_ = false;
};

[[maybe_unused]] ::testing::Environment* const g_polkit_bus =
    ::testing::AddGlobalTestEnvironment(new PolkitBus);

TEST(PolkitAuthenticator, MapsEveryAnswerOfTheAuthority) {
    if (!PolkitBus::available()) GTEST_SKIP() << "no private bus";
    struct Case {
        const char* name;
        Script script;
        bool registered;
        Outcome expected;
    };
    const Case cases[] = {
        {"authorized", Script::Authorized, true, Outcome::Success},
        {"prompt dismissed", Script::Dismissed, true, Outcome::Cancelled},
        {"wrong password or no agent", Script::NotAuthorized, true, Outcome::Failed},
        {"check cancelled", Script::ErrorCancelled, true, Outcome::Cancelled},
        {"check failed", Script::ErrorFailed, true, Outcome::Failed},
        {"action not installed", Script::Authorized, false, Outcome::NotAvailable},
    };
    auto auth = polkit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_script = c.script;
        g_registered = c.registered;
        g_interactive = false;
        EXPECT_EQ(auth->can_authenticate(), c.registered);
        EXPECT_EQ(auth->authenticate("Zentoka のロックを解除します"), c.expected);
        if (c.registered) {
            EXPECT_TRUE(g_interactive) << "the check must allow the agent to ask the user";
        }
    }
    EXPECT_EQ(auth->biometry(), "none");
}

TEST(PolkitAuthenticator, NoAnsweringAuthorityIsNotAvailable) {
    if (!PolkitBus::available()) GTEST_SKIP() << "no private bus";
    g_registered = true;
    g_serving = false;
    auto auth = polkit();
    EXPECT_FALSE(auth->can_authenticate());
    EXPECT_EQ(auth->authenticate("x"), Outcome::NotAvailable);
    g_serving = true;
}

// An authority that is there but errs must never let the user in: only no authority at all,
// or our action missing, is "not available".
TEST(PolkitAuthenticator, AnAuthorityThatErrsFailsClosed) {
    if (!PolkitBus::available()) GTEST_SKIP() << "no private bus";
    struct Case {
        const char* enumerate_error;
        Script check;
        Outcome expected;
        bool can;
    };
    const Case cases[] = {
        {"org.freedesktop.PolicyKit1.Error.Failed", Script::ErrorFailed, Outcome::Failed, true},
        {"org.freedesktop.DBus.Error.NoReply", Script::ErrorFailed, Outcome::Failed, true},
        {"org.freedesktop.DBus.Error.AccessDenied", Script::Authorized, Outcome::Failed, true},
        {"org.freedesktop.DBus.Error.UnknownMethod", Script::Authorized, Outcome::Failed, true},
        {"org.freedesktop.DBus.Error.ServiceUnknown", Script::Authorized, Outcome::NotAvailable, false},
        {nullptr, Script::ErrorFailed, Outcome::Failed, true},
    };
    auto auth = polkit();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.enumerate_error != nullptr ? c.enumerate_error : "check errs");
        g_enumerate_error = c.enumerate_error;
        g_script = c.check;
        EXPECT_EQ(auth->authenticate("Zentoka のロックを解除します"), c.expected);
        EXPECT_EQ(auth->can_authenticate(), c.can);
    }
    g_enumerate_error = nullptr;
    g_script = Script::Authorized;
}

// The same authority behind the commands: the vault stays locked and the setup key hidden.
class ErringAuthority : public test::VaultTest {
protected:
    void SetUp() override {
        if (!PolkitBus::available()) GTEST_SKIP() << "no private bus";
        VaultTest::SetUp();
        native::install({nullptr, polkit(), nullptr, nullptr});
        g_enumerate_error = "org.freedesktop.PolicyKit1.Error.Failed";
        g_script = Script::ErrorFailed;
    }
    void TearDown() override {
        g_enumerate_error = nullptr;
        g_script = Script::Authorized;
        if (core_) VaultTest::TearDown();
    }
};

TEST_F(ErringAuthority, KeepsTheVaultLockedAndTheSetupKeyHidden) {
    add_account("a1", "totp");
    keep_secret("a1");
    set_lock(true, true);
    auto unlock = send("unlock");
    EXPECT_FALSE(unlock.ok);
    EXPECT_EQ(unlock.body, "authFailed");
    EXPECT_TRUE(core_->is_locked());
    EXPECT_TRUE(core_->secrets.lock()->empty());

    // Unlocked another way (a lock set before the authority began to err): the key stays hidden.
    set_lock(true, false);
    add_secret("a1");
    auto reveal = send("reveal_secret", R"({"id":"a1"})");
    EXPECT_FALSE(reveal.ok);
    EXPECT_EQ(reveal.body, "authFailed");
    auto wipe = send("delete_everything");
    EXPECT_EQ(wipe.body, "authFailed");
    EXPECT_EQ(core_->store.lock()->accounts()->size(), 1U);
}

// What polkit's helper does once the password is right: tells the authority, for the cookie.
void tell_authority(const std::string& cookie, unsigned uid) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    GVariantBuilder identity;
    g_variant_builder_init(&identity, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&identity, "{sv}", "uid", g_variant_new_uint32(uid));
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
        "org.freedesktop.PolicyKit1.Authority", "AuthenticationAgentResponse2",
        g_variant_new("(us(sa{sv}))", uid, cookie.c_str(), "unix-user", &identity), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    g_object_unref(bus);
}

// Turns the main loop, as the program's does, until `done` holds (or a limit that only a fault
// reaches).
bool turn_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void reset_agent_record() {
    std::lock_guard hold(g_agent.mutex);
    g_agent.asked = false;
    g_agent.cancel_sent = false;
    g_agent.sender.clear();
}

// polkitd tells every client "Changed" when an agent comes or goes, which our fallback agent does
// at every prompt; the authority that receives it on the main loop must be alive then. Prompts run
// on a worker as the blocking pool runs them, while the main thread turns the loop that delivers
// the signals. Any critical or warning of GLib is fatal here.
TEST(PolkitAuthenticator, ChangedSignalsDuringPromptsReachALiveAuthority) {
    if (!PolkitBus::available()) GTEST_SKIP() << "no private bus";
    const GLogLevelFlags fatal = g_log_set_always_fatal(
        static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    constexpr int PROMPTS = 60;
    g_changed_burst = 40;
    g_script = Script::AgentRequired;
    reset_agent_record();
    auto auth = polkit(std::string(UNLOCK_ACTION), [](const std::string&, const std::string& cookie,
                                                      unsigned uid, std::function<void(Answer)> done) {
        tell_authority(cookie, uid);
        done(Answer::Given);
        return Withdraw{};
    });
    // One prompt after another, each after the page asked whether one can be shown: between two,
    // nothing else of ours holds the authority.
    auto prompts = std::async(std::launch::async, [&] {
        int passed = 0;
        for (int i = 0; i < PROMPTS; ++i) {
            passed += auth->can_authenticate() && auth->authenticate("x") == Outcome::Success ? 1 : 0;
        }
        return passed;
    });
    ASSERT_TRUE(
        turn_until([&] { return prompts.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(prompts.get(), PROMPTS);
    // Signals still on their way when the program quits meet an authority that is alive, or none.
    auth->end();
    EXPECT_EQ(auth->authenticate("after the end"), Outcome::Cancelled);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_changed_burst = 1;
    g_script = Script::Authorized;
    g_log_set_always_fatal(fatal);
}

// No agent serves the session: the check fails at once with a challenge nobody took up. Our own
// agent, registered for this process only, is asked, and its answer decides (given to the
// authority at the listener's level here, where polkit's helper would give it on a desktop).
TEST(PolkitAuthenticator, WithoutASessionAgentOurOwnAgentIsAskedAndDecides) {
    if (!PolkitBus::available()) GTEST_SKIP() << "no private bus";
    for (const bool right : {true, false}) {
        SCOPED_TRACE(right ? "right password" : "wrong password");
        std::atomic<int> asked{0};
        std::string seen_cookie;
        std::mutex seen_mutex;
        auto auth = polkit(std::string(UNLOCK_ACTION), [&](const std::string&, const std::string& cookie,
                                                           unsigned uid, std::function<void(Answer)> done) {
            ++asked;
            {
                std::lock_guard hold(seen_mutex);
                seen_cookie = cookie;
            }
            if (right) tell_authority(cookie, uid);
            done(Answer::Given);
            return Withdraw{};
        });
        g_script = Script::AgentRequired;
        {
            std::lock_guard hold(g_agent.mutex);
            g_agent.asked = false;
            g_agent.sender.clear();
        }
        EXPECT_EQ(auth->authenticate("Zentoka のロックを解除します"),
                  right ? Outcome::Success : Outcome::Failed);
        EXPECT_EQ(asked, 1);
        std::lock_guard hold(g_agent.mutex);
        EXPECT_TRUE(g_agent.asked) << "the authority never reached our agent";
        EXPECT_EQ(g_agent.subject_kind, "unix-process") << "the agent must serve this process only";
        EXPECT_TRUE(g_agent.sender.empty()) << "the agent stays registered after the check";
        std::lock_guard seen(seen_mutex);
        EXPECT_EQ(seen_cookie, g_agent.cookie);
    }
    g_script = Script::Authorized;
}

// --- our fallback agent's password dialog, answered through its widgets ---------------------

constexpr const char* RIGHT_PASSWORD = "correct horse battery";

// Stands in for polkit's setuid helper, which would check the password with PAM: the test's
// password is the right one, and the helper tells the authority as polkit's does.
Helper checking_helper() {
    return [](const std::string& cookie, unsigned uid, std::string_view password,
              std::function<void()> done) -> Withdraw {
        if (password == RIGHT_PASSWORD) tell_authority(cookie, uid);
        done();
        return {};
    };
}

// Our password dialog while it is on screen.
GtkWidget* shown_dialog() {
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item != nullptr; item = item->next) {
        auto* window = GTK_WIDGET(item->data);
        if (GTK_IS_DIALOG(window) && gtk_widget_get_visible(window) &&
            g_strcmp0(gtk_window_get_title(GTK_WINDOW(window)), "本人確認") == 0) {
            found = window;
        }
    }
    g_list_free(windows);
    return found;
}

GtkWidget* password_entry(GtkWidget* widget) {
    if (GTK_IS_ENTRY(widget)) return widget;
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* item = children; item != nullptr && found == nullptr; item = item->next) {
        found = password_entry(GTK_WIDGET(item->data));
    }
    g_list_free(children);
    return found;
}

// A key pressed while the dialog has the keyboard, handled by GTK as one from the X server is.
void press_key(GtkWidget* dialog, guint keyval, GdkModifierType modifiers = GdkModifierType(0)) {
    GdkWindow* window = gtk_widget_get_window(dialog);
    ASSERT_NE(window, nullptr);
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(window));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.state = modifiers;
    event->key.keyval = keyval;
    GdkKeymapKey* keys = nullptr;
    gint count = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_window_get_display(window)), keyval,
                                          &keys, &count) &&
        count > 0) {
        event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
        event->key.group = static_cast<guint8>(keys[0].group);
    }
    g_free(keys);
    gdk_event_set_device(event,
                         gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_window_get_display(window))));
    gtk_main_do_event(event);
    gdk_event_free(event);
}

void click(GtkWidget* dialog, GtkResponseType response) {
    gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response)));
}

void type_password(GtkWidget* dialog, const char* password) {
    GtkWidget* entry = password_entry(dialog);
    ASSERT_NE(entry, nullptr);
    gtk_widget_grab_focus(entry);
    gtk_entry_set_text(GTK_ENTRY(entry), password);
}

// The real agent and dialog on the stand-in authority, the main loop turned by the test.
class FallbackDialog : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PolkitBus::available()) GTEST_SKIP() << "no private bus";
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display: run under scripts/session";
        fatal_ = g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_FATAL_MASK | G_LOG_LEVEL_CRITICAL));
        g_script = Script::AgentRequired;
        reset_agent_record();
        auth_ = polkit(std::string(UNLOCK_ACTION), password_dialog(checking_helper()));
    }
    void TearDown() override {
        if (!auth_) return;
        auth_->end();
        g_script = Script::Authorized;
        g_log_set_always_fatal(fatal_);
    }

    // Starts a prompt on a worker, as the program's blocking pool does; our dialog, once it is up.
    GtkWidget* prompt() {
        answer_ = std::async(std::launch::async,
                             [this] { return auth_->authenticate("Zentoka のロックを解除します"); });
        EXPECT_TRUE(turn_until([] { return shown_dialog() != nullptr; })) << "no dialog came up";
        return shown_dialog();
    }
    bool answered() { return answer_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }
    Outcome outcome() {
        EXPECT_TRUE(turn_until([this] { return answered(); }));
        return answer_.get();
    }
    void expect_gone() {
        EXPECT_TRUE(turn_until([] { return shown_dialog() == nullptr; })) << "the dialog stayed up";
        std::lock_guard hold(g_agent.mutex);
        EXPECT_TRUE(g_agent.asked);
        EXPECT_TRUE(g_agent.sender.empty()) << "the agent stayed registered";
    }

    std::shared_ptr<Authenticator> auth_;
    std::future<Outcome> answer_;
    GLogLevelFlags fatal_{};
};

// A dismissal reaches polkit as its own cancellation, so the check reads as dismissed: Cancel,
// Escape and the window closed all answer Cancelled, never Failed, never Success.
TEST_F(FallbackDialog, EachAnswerOfThePersonReachesTheCheck) {
    struct Case {
        const char* name;
        std::function<void(GtkWidget*)> answer;
        Outcome expected;
    };
    const Case cases[] = {
        {"the right password, confirmed",
         [](GtkWidget* d) {
             type_password(d, RIGHT_PASSWORD);
             click(d, GTK_RESPONSE_OK);
         },
         Outcome::Success},
        {"the right password, with Return",
         [](GtkWidget* d) {
             type_password(d, RIGHT_PASSWORD);
             press_key(d, GDK_KEY_Return);
         },
         Outcome::Success},
        {"a wrong password",
         [](GtkWidget* d) {
             type_password(d, "wrong");
             click(d, GTK_RESPONSE_OK);
         },
         Outcome::Failed},
        {"Cancel", [](GtkWidget* d) { click(d, GTK_RESPONSE_CANCEL); }, Outcome::Cancelled},
        {"Escape", [](GtkWidget* d) { press_key(d, GDK_KEY_Escape); }, Outcome::Cancelled},
        {"the window closed", [](GtkWidget* d) { gtk_window_close(GTK_WINDOW(d)); }, Outcome::Cancelled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset_agent_record();
        GtkWidget* dialog = prompt();
        ASSERT_NE(dialog, nullptr);
        c.answer(dialog);
        EXPECT_EQ(outcome(), c.expected);
        expect_gone();
    }
}

// A lock notice ends the prompt that is up (the unlock then asks again): the dialog goes, and the
// check reads as cancelled.
TEST_F(FallbackDialog, ACancelledPromptTakesItsDialogAlong) {
    GtkWidget* dialog = prompt();
    ASSERT_NE(dialog, nullptr);
    type_password(dialog, RIGHT_PASSWORD);  // half typed when the lock came
    auth_->cancel();
    EXPECT_EQ(outcome(), Outcome::Cancelled);
    expect_gone();

    // The next prompt is not affected.
    dialog = prompt();
    ASSERT_NE(dialog, nullptr);
    type_password(dialog, RIGHT_PASSWORD);
    click(dialog, GTK_RESPONSE_OK);
    EXPECT_EQ(outcome(), Outcome::Success);
}

// Ctrl+Q in the dialog is the application's quit, as in its windows; quitting ends the prompt as
// a cancel at once, the dialog with it, and no later prompt is shown.
// Quitting (the program's loop has ended) ends the prompt as a cancel at once, takes the dialog
// with it before the program goes on, and no later prompt is shown. Ctrl+Q reaching the quit from
// the dialog is shown on the real program (run_test).
TEST_F(FallbackDialog, QuittingEndsThePromptAsACancelAndItsDialogAtOnce) {
    GtkWidget* dialog = prompt();
    ASSERT_NE(dialog, nullptr);
    type_password(dialog, RIGHT_PASSWORD);
    auth_->end();
    EXPECT_EQ(shown_dialog(), nullptr) << "the dialog outlived the quit";
    EXPECT_EQ(outcome(), Outcome::Cancelled);
    {
        std::lock_guard hold(g_agent.mutex);
        EXPECT_TRUE(g_agent.sender.empty()) << "the agent stayed registered";
    }
    EXPECT_EQ(auth_->authenticate("after quitting"), Outcome::Cancelled);
    EXPECT_EQ(shown_dialog(), nullptr);
}

TEST(PolkitAuthenticator, AnotherActionIsNotOurs) {
    if (!PolkitBus::available()) GTEST_SKIP() << "no private bus";
    g_registered = false;
    auto auth = polkit("org.zentoka.absent");
    EXPECT_FALSE(auth->can_authenticate());
    g_registered = true;
}

}  // namespace
}  // namespace zentoka::platform::auth

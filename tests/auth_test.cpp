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

#include "mock/polkit_authority.hpp"
#include "mock/vault.hpp"

namespace zentoka::platform::auth {
namespace {

// Answers come off the queue in order; the third call finds it empty and gets Success, which tests
// relying on the double must know.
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
    // No reason is recorded, which is how a test can tell that no prompt was shown.
    EXPECT_TRUE(auth.reasons().empty());
}

TEST(ScriptedAuthenticator, HeldPromptWaitsForRelease) {
    ScriptedAuthenticator auth;
    auth.hold();
    // std::launch::async forces a real thread; a deferred call would not start before get(), and
    // wait_for_prompts would have nothing to wait for.
    auto answer = std::async(std::launch::async, [&] { return auth.authenticate("held"); });
    auth.wait_for_prompts(1);
    // The prompt is known to be open by now, so a timeout means it is held and not that the thread
    // has yet to start.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
    // Needed in any case: the future's destructor waits for the thread to end.
    auth.release();
    EXPECT_EQ(answer.get(), Outcome::Success);
}

// --- polkit against a stand-in authority ------------------------------------------------------

using namespace zentoka::test;

// The stand-in authority for every test of this program.
class PolkitEnvironment : public ::testing::Environment {
public:
    void SetUp() override { bus_.up(); }
    void TearDown() override { bus_.down(); }

private:
    PolkitBus bus_;
};

[[maybe_unused]] ::testing::Environment* const g_polkit_bus =
    ::testing::AddGlobalTestEnvironment(new PolkitEnvironment);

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
    // One authenticator for the whole table, so an answer remembered from an earlier case would
    // show up as a wrong result.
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
    // Put back for the tests that follow; the checks above are EXPECT, so this line is reached.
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
    // In the AccessDenied and UnknownMethod rows the check itself would say yes, so Failed there
    // proves that the enumerate error is enough to refuse. can stays true for an authority that
    // errs, because it exists and may recover. The last row lists the action normally and lets the
    // check alone fail.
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
        // GTEST_SKIP returns from SetUp before the base has run, but TearDown is still called;
        // that is why it tests core_ first.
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
    // A refused unlock must not bring secrets into memory.
    EXPECT_TRUE(core_->secrets.lock()->empty());

    // Unlocked another way (a lock set before the authority began to err): the key stays hidden.
    set_lock(true, false);
    // With the secret in the cache, the refusal below can come from authentication and not from a
    // missing secret.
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
        std::lock_guard hold(g_agent.mutex);
        EXPECT_EQ(g_agent.dismissed, c.expected == Outcome::Cancelled) << "polkit heard no cancellation";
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

// The whole unlock with the real agent and dialog: a screen lock while the password dialog is up
// takes that dialog away and shows a new one at once, whose right password unlocks; the user is
// never left typing into a dialog whose answer is thrown away.
class DialogUnlock : public test::VaultTest {
protected:
    void SetUp() override {
        if (!PolkitBus::available()) GTEST_SKIP() << "no private bus";
        if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display: run under scripts/session";
        VaultTest::SetUp();
        g_script = Script::AgentRequired;
        reset_agent_record();
        polkit_ = polkit(std::string(UNLOCK_ACTION), password_dialog(checking_helper()));
        native::install({nullptr, polkit_, nullptr, nullptr});
    }
    void TearDown() override {
        if (!polkit_) return;
        polkit_->end();
        g_script = Script::Authorized;
        VaultTest::TearDown();
    }
    std::shared_ptr<Authenticator> polkit_;
};

TEST_F(DialogUnlock, ALockDuringThePromptShowsANewOneAtOnce) {
    using platform::notifications::Notice;
    add_account("a1", "totp");
    keep_secret("a1");
    set_lock(true, true);
    native::imp::observe(core_, host_);
    auto answer = std::async(std::launch::async, [&] { return send("unlock"); });
    auto done = [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; };
    ASSERT_TRUE(turn_until([] { return shown_dialog() != nullptr; }));
    GtkWidget* first = shown_dialog();
    g_object_add_weak_pointer(G_OBJECT(first), reinterpret_cast<gpointer*>(&first));
    type_password(first, RIGHT_PASSWORD);  // typed, not yet confirmed, when the screen locks

    observer_->send(Notice::ScreenLocked);
    ASSERT_TRUE(turn_until([&] { return first == nullptr && shown_dialog() != nullptr; }))
        << "no new prompt after the lock";
    EXPECT_FALSE(done()) << "the unlock answered instead of asking again";
    EXPECT_TRUE(core_->is_locked());

    GtkWidget* second = shown_dialog();
    type_password(second, RIGHT_PASSWORD);
    click(second, GTK_RESPONSE_OK);
    ASSERT_TRUE(turn_until(done));
    commands::Reply reply = answer.get();
    EXPECT_TRUE(reply.ok) << reply.body;
    EXPECT_FALSE(core_->is_locked());
    EXPECT_EQ(core_->secrets.lock()->size(), 1U);
}

TEST(PolkitAuthenticator, AnotherActionIsNotOurs) {
    if (!PolkitBus::available()) GTEST_SKIP() << "no private bus";
    // The list then holds just the unrelated action, so the given id is looked for and not found.
    g_registered = false;
    auto auth = polkit("org.zentoka.absent");
    EXPECT_FALSE(auth->can_authenticate());
    g_registered = true;
}

}  // namespace
}  // namespace zentoka::platform::auth

// The lock: locking and what it drops, the notices that lock, the idle clock and the
// auto-lock thread on a clock the test moves, and the unlock, finish_onboarding and
// set_lock_enabled commands with scripted authentication.

#include <chrono>
#include <future>
#include <latch>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lock.hpp"
#include "mock/vault.hpp"

namespace zentoka {
namespace {

using namespace std::chrono_literals;
using platform::auth::Outcome;
using platform::notifications::Notice;

// The tests compare these texts whole with what the scripted authenticator recorded, so a reworded
// prompt has to be changed here as well.
constexpr const char* UNLOCK_REASON = "Zentoka のロックを解除します";
constexpr const char* ONBOARDING_REASON = "Zentoka の設定を終えるため、本人確認をします";
constexpr const char* LOCK_ON_REASON = "ロックをオンにします";
constexpr const char* LOCK_OFF_REASON = "ロックをオフにします";

class Lock : public test::VaultTest {
protected:
    std::optional<std::string> setting(std::string_view key) { return core_->store.lock()->setting(key); }
    std::vector<std::string> reasons() { return auth_->reasons(); }
    // Puts a secret into the drafts, which are kept apart from the cached account secrets, so a
    // test can check that locking empties both places.
    void hold_draft() {
        core_->drafts.lock()->emplace("d",
                                      Payload{"Shop", "bob", Secret(std::string_view("draft secret")), {}});
    }
};

// Both threads call lock_now on an unlocked Core with secrets in it. Whichever comes second must
// find the work done and stay silent, which is why a single "lock-changed:true" is expected and
// not two.
TEST_F(Lock, TwoRacingLocksLockOnceAndDropEverySecret) {
    set_lock(true, false);
    add_secret("a");
    add_secret("b");
    hold_draft();

    // Each racer counts the latch down and waits for the other, so neither call to lock_now can be
    // over before the second thread is running.
    std::latch start(2);
    auto racer = [&] {
        start.arrive_and_wait();
        core_->lock_now(host_);
    };
    std::thread one(racer);
    std::thread two(racer);
    // Both calls have returned once the joins are done, so the checks below see the final state. A
    // thread still joinable at its destruction would also end the whole test program.
    one.join();
    two.join();

    EXPECT_TRUE(core_->is_locked());
    EXPECT_TRUE(core_->secrets.lock()->empty());
    EXPECT_TRUE(core_->drafts.lock()->empty());
    EXPECT_EQ(events(), std::vector<std::string>{"lock-changed:true"});
}

TEST_F(Lock, NoticesLockOnlyWhileTheLockIsOn) {
    native::imp::observe(core_, host_);
    for (Notice notice :
         {Notice::WillSleep, Notice::ScreensDidSleep, Notice::SessionResignedActive, Notice::ScreenLocked}) {
        SCOPED_TRACE(static_cast<int>(notice));
        // Events are counted per round: without the mark, the "lock-changed:true" of the previous
        // notice would break the check for silence below.
        mark_events();
        // Also undoes the lock left by the previous round; the second argument is the locked
        // state, the first whether the lock is switched on.
        set_lock(false, false);
        // The previous round's lock emptied the cache, so the secret is put back before each
        // notice and a count of 1 shows that it was kept.
        add_secret("a");
        observer_->send(notice);
        EXPECT_FALSE(core_->is_locked());
        EXPECT_EQ(core_->secrets.lock()->size(), 1U);
        EXPECT_TRUE(events().empty());

        set_lock(true, false);
        observer_->send(notice);
        EXPECT_TRUE(core_->is_locked());
        EXPECT_TRUE(core_->secrets.lock()->empty());
        EXPECT_EQ(events(), std::vector<std::string>{"lock-changed:true"});
    }
}

// Each case leaves the app, perhaps comes back, and then runs one auto-lock check at a chosen
// moment. The delay is inclusive: with 60 s, a check at 59 s leaves the vault open and one at
// exactly 60 s locks it.
TEST_F(Lock, IdleClock) {
    struct Case {
        const char* name;
        std::uint64_t delay;
        bool enabled;
        bool authenticating;
        std::chrono::seconds back_after;  // 0: stays away
        // Counted from the moment of leaving, not from the return. In "back before the delay" the
        // check comes at 61 s, past the 60 s limit, so only the return at 30 s can keep the vault
        // open.
        std::chrono::seconds tick_after;
        bool locked;
    };
    const Case cases[] = {
        {"delay 0 locks on leaving", 0, true, false, 0s, 0s, true},
        {"60 s: not at 59", 60, true, false, 0s, 59s, false},
        {"60 s: at 60", 60, true, false, 0s, 60s, true},
        {"60 s: at 61", 60, true, false, 0s, 61s, true},
        {"back before the delay", 60, true, false, 30s, 61s, false},
        {"our own prompt took the focus", 0, true, true, 0s, 61s, false},
        {"lock off", 0, false, false, 0s, 61s, false},
    };
    native::imp::observe(core_, host_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_lock(c.enabled, false, c.delay);
        // A leaving time from the case before would otherwise still count, for instance in the
        // case where our own prompt must keep the idle clock from starting.
        core_->lock.lock()->last_activity.reset();
        core_->lock.lock()->authenticating = c.authenticating;
        // Read before the notice is sent. The clock moves only when the test advances it, so this
        // is exactly the time the notice is dated with.
        const auto left = clock_->now();
        observer_->send(Notice::AppResignedActive);
        if (c.back_after > 0s) {
            clock_->advance(c.back_after);
            observer_->send(Notice::AppBecameActive);
        }
        // The check is handed its time as an argument, so the clock itself need not be advanced to
        // that moment.
        auto_lock_tick(*core_, host_, left + c.tick_after);
        EXPECT_EQ(core_->is_locked(), c.locked);
        core_->lock.lock()->authenticating = false;
    }
}

// Runs the real thread, in contrast to the single checks of IdleClock. It checks once per sleep,
// and each advance of 1 s ends one sleep.
TEST_F(Lock, AutoLockThreadLocksAtTheDelayOnItsOwnClock) {
    set_lock(true, false, 60);
    native::imp::observe(core_, host_);
    observer_->send(Notice::AppResignedActive);
    ASSERT_TRUE(start_auto_lock(core_, host_));

    // The thread has to be in its first sleep before the clock moves, or the first second could
    // pass before it began to wait.
    clock_->wait_for_sleep_calls(1);
    // Sleep call n + 1 begins only after the check for second n. After 59 advances the test has
    // therefore seen 60 sleep calls, and 59 finished checks have left the vault open.
    for (std::uint64_t second = 1; second <= 59; ++second) {
        clock_->advance(1s);
        clock_->wait_for_sleep_calls(second + 1);  // this second's check is done
    }
    EXPECT_FALSE(core_->is_locked());
    clock_->advance(1s);
    // Call 61 follows the check at 60 s, so the lock has already happened when it is looked at.
    clock_->wait_for_sleep_calls(61);
    EXPECT_TRUE(core_->is_locked());
    EXPECT_EQ(events(), std::vector<std::string>{"lock-changed:true"});
}

// The idle clock starts when the user left; a leave inside our own hide for a capture is none.
TEST_F(Lock, LeavingIsDatedWhenTheUserLeftAndOurHideIsNotLeaving) {
    set_lock(true, false, 60);
    const auto now = clock_->now();
    // The last argument says how long ago the user left. The delay runs from that moment: the lock
    // falls due 59.75 s after this call, and a clock started at the call itself would not lock at
    // the check below.
    native::imp::app_left(*core_, host_, 250ms);
    EXPECT_EQ(core_->lock.lock()->last_activity, now - 250ms);
    auto_lock_tick(*core_, host_, now - 250ms + 60s);
    EXPECT_TRUE(core_->is_locked());

    struct Case {
        const char* name;
        // The three times are all measured back from now, so a larger number is an earlier moment.
        // An empty shown_ago means the windows are still hidden.
        std::chrono::milliseconds hidden_ago;
        std::optional<std::chrono::milliseconds> shown_ago;
        std::chrono::milliseconds left_ago;
        bool counts;
    };
    // A leave is ignored when it falls between hide and show. Hidden 500 ms ago and shown 50 ms
    // ago covers a leave 100 ms ago; shown 200 ms ago does not, because the user left after that.
    const Case cases[] = {
        {"left while hidden for the capture", 500ms, std::nullopt, 100ms, false},
        {"left between hide and show", 500ms, 50ms, 100ms, false},
        {"left before the hide", 500ms, std::nullopt, 700ms, true},
        {"left after the show", 500ms, 200ms, 100ms, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With delay 0 a leave that counts locks within app_left itself, so is_locked answers the
        // question without an auto-lock check.
        set_lock(true, false, 0);
        {
            // The block releases the state before app_left is called, which needs the same state.
            auto state = core_->lock.lock();
            state->last_activity.reset();
            state->hidden_since = clock_->now() - c.hidden_ago;
            state->hidden_until.reset();
            if (c.shown_ago) state->hidden_until = clock_->now() - *c.shown_ago;
        }
        native::imp::app_left(*core_, host_, c.left_ago);
        EXPECT_EQ(core_->is_locked(), c.counts);
    }
}

// The program stops Core before its shell goes: the auto-lock thread is joined then, and even
// with a lock due nothing reaches the host any more.
TEST_F(Lock, AStoppedAutoLockThreadNeverReachesItsHostAgain) {
    set_lock(true, false, 1);
    native::imp::observe(core_, host_);
    observer_->send(Notice::AppResignedActive);
    ASSERT_TRUE(start_auto_lock(core_, host_));
    // Once the thread sleeps, the count of sleep calls is known to be 1, the number the end of the
    // test compares with.
    clock_->wait_for_sleep_calls(1);
    core_->stop();
    // Far past the delay of 1 s, so a thread still running would lock now. The notice after it
    // checks the other way to a lock, through the observer.
    clock_->advance(5s);
    observer_->send(Notice::ScreenLocked);
    EXPECT_FALSE(core_->is_locked());
    EXPECT_TRUE(events().empty());
    // A stopped Core starts no thread again.
    ASSERT_TRUE(start_auto_lock(core_, host_));
    clock_->advance(5s);
    // Still the one call from before the stop: neither the old thread nor a new one has slept
    // since, although start_auto_lock reported success.
    EXPECT_EQ(clock_->sleep_calls(), 1U);
}

// An unlock that cannot ask for anything succeeds without a prompt, so a machine with no
// authentication does not shut its user out. A cancelled or failed prompt leaves everything as it
// was: locked, no secrets loaded, no event, and the backup still pending.
TEST_F(Lock, Unlock) {
    struct Case {
        const char* name;
        bool available;
        Outcome outcome;
        std::string answer;
        bool locked_after;
        std::vector<std::string> prompts;
    };
    const Case cases[] = {
        {"authenticated", true, Outcome::Success, "null", false, {UNLOCK_REASON}},
        {"nothing can be asked", false, Outcome::Success, "null", false, {}},
        {"cancelled", true, Outcome::Cancelled, "authCancelled", true, {UNLOCK_REASON}},
        {"failed", true, Outcome::Failed, "authFailed", true, {UNLOCK_REASON}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new authenticator per case starts with no recorded prompts and no unused outcome. The
        // case that shows no prompt never consumes the one pushed for it.
        auth_ = std::make_shared<platform::auth::ScriptedAuthenticator>();
        native::install({nullptr, auth_, nullptr, nullptr});
        auth_->set_available(c.available);
        auth_->push(c.outcome);
        mark_events();
        set_lock(true, true);
        // Empties the cache, so a secret found after the command can only have been loaded by the
        // unlock.
        core_->forget_secrets();
        core_->backup.inner.lock()->pending = true;
        // True for the first case only. The vault is shared by all cases, so the account and its
        // stored secret are added once and serve the later ones too.
        if (&c == cases) {
            add_account("a", "totp");
            keep_secret("a");
        }

        commands::Reply reply = send("unlock");
        EXPECT_EQ(reply.body, c.answer);
        EXPECT_EQ(reply.ok, c.answer == "null");
        EXPECT_EQ(core_->is_locked(), c.locked_after);
        EXPECT_EQ(reasons(), c.prompts);
        // Must be cleared on failure as well: while it is set, leaving the app does not start the
        // idle clock.
        EXPECT_FALSE(core_->lock.lock()->authenticating);
        if (c.locked_after) {
            EXPECT_TRUE(core_->secrets.lock()->empty()) << "nothing is loaded while locked";
        }
        if (c.locked_after) {
            EXPECT_TRUE(events().empty());
            EXPECT_TRUE(core_->backup.inner.lock()->pending);
        } else {
            EXPECT_EQ(core_->secrets.lock()->count("a"), 1U) << "unlocking loads the secrets";
            EXPECT_EQ(events(), std::vector<std::string>{"lock-changed:false"});
            // The upload that fell due while locked is asked for now.
            EXPECT_FALSE(core_->backup.inner.lock()->pending);
        }
    }
}

// An outcome of "null" alone would not tell this from a prompted unlock; the empty prompt and
// event lists do.
TEST_F(Lock, UnlockWhileUnlockedAsksNothing) {
    set_lock(true, false);
    EXPECT_EQ(send("unlock").body, "null");
    EXPECT_TRUE(reasons().empty());
    EXPECT_TRUE(events().empty());
}

// A lock notice while the unlock prompt is up: that prompt goes with it (its answer would be
// thrown away), a new one is up at once, and only its answer unlocks. The user never types the
// right password into a prompt that can no longer open the vault.
TEST_F(Lock, ALockAskedForDuringTheUnlockPromptWins) {
    add_account("a", "totp");
    keep_secret("a");
    set_lock(true, true);
    native::imp::observe(core_, host_);
    // Prompts now stay up until release(), so the unlock blocks and has to run on a thread of its
    // own.
    auth_->hold();
    auto answer = std::async(std::launch::async, [&] { return send("unlock"); });
    auth_->wait_for_prompts(1);

    // The prompt is up: leaving for it does not start the idle clock ...
    EXPECT_TRUE(core_->lock.lock()->authenticating);
    observer_->send(Notice::AppResignedActive);
    EXPECT_FALSE(core_->lock.lock()->last_activity.has_value());
    // ... but the screen locking does ask for the lock, and ends the prompt shown before it.
    observer_->send(Notice::ScreenLocked);
    // The second prompt proves that the first was ended and the command asked again, without the
    // test having answered anything.
    auth_->wait_for_prompts(2);
    // A wait of 0 ms only looks: the command must still be running, not have returned an error
    // when its first prompt was taken away.
    EXPECT_EQ(answer.wait_for(0ms), std::future_status::timeout) << "the unlock answered in silence";
    EXPECT_TRUE(core_->is_locked());
    EXPECT_TRUE(core_->secrets.lock()->empty());
    EXPECT_TRUE(events().empty());

    auth_->release();
    commands::Reply reply = answer.get();
    EXPECT_TRUE(reply.ok) << reply.body;
    EXPECT_FALSE(core_->is_locked());
    EXPECT_EQ(core_->secrets.lock()->size(), 1U);
    // One event for the whole exchange: the notice found the vault already locked and announced
    // nothing, and the first prompt's end did not unlock.
    EXPECT_EQ(events(), std::vector<std::string>{"lock-changed:false"});
    EXPECT_EQ(reasons(), (std::vector<std::string>{UNLOCK_REASON, UNLOCK_REASON}));
}

// The reply tells whether the lock is really on, not what was asked for: {"lock":true} with
// nothing to ask answers "false" and stores "0". A cancelled or failed prompt writes no setting at
// all, so onboarding stays undone.
TEST_F(Lock, FinishOnboarding) {
    struct Case {
        const char* name;
        const char* body;
        bool available;
        Outcome outcome;
        std::string answer;
        // Empty means that no row was written, which differs from a stored "0".
        std::optional<std::string> lock_setting;
        std::vector<std::string> prompts;
    };
    const Case cases[] = {
        {"without the lock", R"({"lock":false})", true, Outcome::Success, "false", "0", {}},
        {"with the lock", R"({"lock":true})", true, Outcome::Success, "true", "1", {ONBOARDING_REASON}},
        {"nothing can be asked", R"({"lock":true})", false, Outcome::Success, "false", "0", {}},
        {"cancelled",
         R"({"lock":true})",
         true,
         Outcome::Cancelled,
         "authCancelled",
         std::nullopt,
         {ONBOARDING_REASON}},
        {"failed",
         R"({"lock":true})",
         true,
         Outcome::Failed,
         "authFailed",
         std::nullopt,
         {ONBOARDING_REASON}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh vault each time: onboarding happens once.
        TearDown();
        // Replaced between TearDown and SetUp, since no native::install follows here to put the
        // new authenticator in place.
        auth_ = std::make_shared<platform::auth::ScriptedAuthenticator>();
        SetUp();
        mark_events();
        add_account("a", "totp");
        keep_secret("a");
        auth_->set_available(c.available);
        auth_->push(c.outcome);

        commands::Reply reply = send("finish_onboarding", c.body);
        EXPECT_EQ(reply.body, c.answer);
        EXPECT_EQ(setting("lockEnabled"), c.lock_setting);
        EXPECT_EQ(reasons(), c.prompts);
        if (reply.ok) {
            EXPECT_EQ(core_->secrets.lock()->count("a"), 1U) << "finishing loads the secrets";
            EXPECT_EQ(setting("onboardingDone"), "1");
            EXPECT_EQ(core_->lock.lock()->lock_enabled, c.answer == "true");
            EXPECT_FALSE(core_->is_locked());
            // The event carries the locked state, not the switch: it is false even in the case
            // that has just turned the lock on.
            EXPECT_EQ(events(), std::vector<std::string>{"lock-changed:false"});
        } else {
            EXPECT_EQ(setting("onboardingDone"), std::nullopt);
            EXPECT_TRUE(events().empty());
        }
    }
}

// Both cases ask to finish without the lock, which would switch it off unprompted. The second is
// onboarded and locked at once and answers "locked", so that state is reported ahead of the
// finished onboarding.
TEST_F(Lock, FinishOnboardingOnlyOnceAndNeverWhileLocked) {
    struct Case {
        const char* name;
        bool onboarded;
        bool locked;
        std::string answer;
    };
    const Case cases[] = {
        {"already onboarded", true, false, "badRequest"},
        {"locked", true, true, "locked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_setting("onboardingDone", c.onboarded ? "1" : "0");
        set_setting("lockEnabled", "1");
        set_lock(true, c.locked);
        EXPECT_EQ(send("finish_onboarding", R"({"lock":false})").body, c.answer);
        // The lock stays on: no way around it without a prompt.
        EXPECT_EQ(setting("lockEnabled"), "1");
        EXPECT_TRUE(core_->lock.lock()->lock_enabled);
        EXPECT_TRUE(reasons().empty());
        EXPECT_TRUE(events().empty());
    }
}

// With the table gone the settings cannot be written. The command must report that and not
// announce a change that was never stored.
TEST_F(Lock, FinishOnboardingStorageFailure) {
    ASSERT_TRUE(core_->store.lock()->exec("DROP TABLE settings"));
    EXPECT_EQ(send("finish_onboarding", R"({"lock":false})").body, "storage");
    EXPECT_TRUE(events().empty());
}

// Unlike unlock, this command refuses when nothing can be asked: the switch moves in neither
// direction without a successful prompt.
TEST_F(Lock, SetLockEnabled) {
    struct Case {
        const char* name;
        bool enabled;
        bool available;
        Outcome outcome;
        std::string answer;
        std::vector<std::string> prompts;
    };
    const Case cases[] = {
        {"on", true, true, Outcome::Success, "null", {LOCK_ON_REASON}},
        {"off", false, true, Outcome::Success, "null", {LOCK_OFF_REASON}},
        {"nothing can be asked", false, false, Outcome::Success, "authNotAvailable", {}},
        {"cancelled", false, true, Outcome::Cancelled, "authCancelled", {LOCK_OFF_REASON}},
        {"failed", true, true, Outcome::Failed, "authFailed", {LOCK_ON_REASON}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auth_ = std::make_shared<platform::auth::ScriptedAuthenticator>();
        native::install({nullptr, auth_, nullptr, nullptr});
        auth_->set_available(c.available);
        auth_->push(c.outcome);
        // Each case starts from the opposite of what it asks for, so a change and a refusal leave
        // different values behind.
        set_setting("lockEnabled", c.enabled ? "0" : "1");
        set_lock(!c.enabled, false);
        // A running idle clock, to see that a successful change clears it and a refused one leaves
        // it alone.
        core_->lock.lock()->last_activity = clock_->now();

        commands::Reply reply =
            send("set_lock_enabled", c.enabled ? R"({"enabled":true})" : R"({"enabled":false})");
        EXPECT_EQ(reply.body, c.answer);
        EXPECT_EQ(reasons(), c.prompts);
        const bool changed = reply.ok;
        // Gives the requested value after a change and the old one otherwise. For a cancelled
        // "off", changed and enabled are both false, hence equal, and the setting is still "1".
        EXPECT_EQ(setting("lockEnabled"), (changed == c.enabled) ? "1" : "0");
        EXPECT_EQ(core_->lock.lock()->lock_enabled, changed == c.enabled);
        EXPECT_EQ(core_->lock.lock()->last_activity.has_value(), !changed);
        EXPECT_FALSE(core_->is_locked());
        EXPECT_TRUE(events().empty());
    }
}

// The locked state has to be tested twice by the command, since it can change while the user is
// being asked. The first part covers the test before the prompt, which then never appears.
TEST_F(Lock, SetLockEnabledRefusedWhileLockedBeforeAndAfterThePrompt) {
    set_setting("lockEnabled", "1");
    set_lock(true, true);
    EXPECT_EQ(send("set_lock_enabled", R"({"enabled":false})").body, "locked");
    EXPECT_TRUE(reasons().empty());

    // Locked while the prompt is up: the lock is not switched off under the lock screen.
    set_lock(true, false);
    auth_->hold();
    auto answer =
        std::async(std::launch::async, [&] { return send("set_lock_enabled", R"({"enabled":false})"); });
    auth_->wait_for_prompts(1);
    // Locks from the test's thread while the command waits for its answer. The prompt is then
    // released, and the command must still notice the lock and leave both the stored setting and
    // the one in memory on.
    core_->lock_now(host_);
    auth_->release();
    EXPECT_EQ(answer.get().body, "locked");
    EXPECT_EQ(setting("lockEnabled"), "1");
    EXPECT_TRUE(core_->lock.lock()->lock_enabled);
}

}  // namespace
}  // namespace zentoka

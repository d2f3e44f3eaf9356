// The quick window's hot key: the rule on modifiers, registration at start, replacing it with
// set_quick_shortcut (a refused key keeps the old one), and pausing while the settings record.

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "core.hpp"
#include "mock/host.hpp"
#include "mock/vault.hpp"
#include "shortcut.hpp"

namespace zentoka {
namespace {

using commands::Reply;
using commands::Request;
using namespace std::chrono_literals;

// The refusals are compared as exact text with what the shortcut code answers, so a change of
// wording there has to be repeated here.
constexpr std::string_view TAKEN =
    "このキーはほかのアプリかシステムが使っています。別の組み合わせにしてください。";
constexpr std::string_view NEEDS_MODIFIER = "⌘・⌃・⌥ のどれかと組み合わせてください。";
constexpr std::string_view UNUSABLE = "このキーは使えません。";

TEST(ShortcutParse, NeedsCommandControlOrOptionUnlessAFunctionKey) {
    struct Case {
        std::string text;
        std::string answer;  // the printed key, or the refusal
    };
    // The rows mark the edges of the rule. F20 passes with no modifier, while F21 is refused, and
    // shift+F24 too because shift does not count. The modifier alone is not enough either:
    // super+Nonsense has one but names no known key, so it gets the other refusal, as does the
    // empty text.
    const std::vector<Case> cases{
        {"shift+super+Space", "shift+super+Space"},
        {"control+KeyK", "control+KeyK"},
        {"alt+Digit1", "alt+Digit1"},
        {"F5", "F5"},
        {"shift+F12", "shift+F12"},
        {"F20", "F20"},
        {"shift+Space", std::string(NEEDS_MODIFIER)},  // shift alone is not enough
        {"KeyA", std::string(NEEDS_MODIFIER)},
        {"F21", std::string(NEEDS_MODIFIER)},
        {"shift+F24", std::string(NEEDS_MODIFIER)},
        {"super+Nonsense", std::string(UNUSABLE)},
        {"", std::string(UNUSABLE)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto key = shortcut::parse(c.text);
        // Either outcome becomes one string, so a single comparison covers both. For an accepted
        // key it also checks the round trip: the printed form must equal the text that was parsed.
        EXPECT_EQ(key ? shell::print_hotkey(*key) : std::string(shortcut::text(key.error())), c.answer);
    }
}

class Shortcut : public test::VaultTest {
protected:
    // Runs a command through the real dispatcher and turns its callback into a return value. A
    // command that does not answer within five seconds yields an error reply, so the test fails
    // instead of hanging.
    Reply send(std::string command, std::string body) {
        std::promise<Reply> promise;
        auto answer = promise.get_future();
        commands::handle(core_, host_,
                         Request{"main", std::move(command), "application/json", std::move(body), {}},
                         [&promise](Reply reply) { promise.set_value(std::move(reply)); });
        return answer.wait_for(5s) == std::future_status::ready ? answer.get() : Reply::error("<no answer>");
    }
    // Empty when nothing was ever stored, which lets a test tell a default that is merely in use
    // from one that was written down.
    std::optional<std::string> stored() { return core_->store.lock()->setting("quickShortcut"); }
};

TEST_F(Shortcut, StartRegistersTheStoredKeyOrTheDefault) {
    struct Case {
        std::optional<std::string> setting;
        std::string registered;
    };
    // The row without a setting has to stay first: the loop only writes settings and does not
    // remove them, so later it would find the text of an earlier row.
    const std::vector<Case> cases{
        {std::nullopt, "shift+super+Space"},
        {"control+alt+KeyT", "control+alt+KeyT"},
        {"shift+Space", "shift+super+Space"},  // stored but not allowed: the default
        {"garbage", "shift+super+Space"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.value_or("<none>"));
        if (c.setting) {
            ASSERT_TRUE(core_->store.lock()->set_setting("quickShortcut", *c.setting));
        }
        // Clears the key of the previous row, so that the exact list below holds only what this
        // start registered.
        host_.unregister_hotkeys();
        shortcut::register_at_start(*core_, host_);
        EXPECT_EQ(host_.hotkeys(), std::vector<std::string>{c.registered});
        EXPECT_EQ(core_->shortcut.text(), c.registered);
        EXPECT_TRUE(core_->shortcut.ok());
        EXPECT_EQ(stored(), c.setting);  // an unusable stored text is left as it is
    }
}

TEST_F(Shortcut, ARefusedKeyAtStartIsRecordedNotFatal) {
    host_.refuse_hotkey("shift+super+Space");
    shortcut::register_at_start(*core_, host_);
    EXPECT_FALSE(core_->shortcut.ok());
    // The text still names the key that was wanted, so ok() is what tells that it is not
    // registered.
    EXPECT_EQ(core_->shortcut.text(), "shift+super+Space");
    EXPECT_TRUE(host_.hotkeys().empty());
}

TEST_F(Shortcut, SetReplacesTheKeyAndStoresIt) {
    shortcut::register_at_start(*core_, host_);
    Reply reply = send("set_quick_shortcut", R"({"shortcut":"control+alt+KeyQ"})");
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, "null");
    EXPECT_EQ(host_.hotkeys(), std::vector<std::string>{"control+alt+KeyQ"});  // the old one is gone
    EXPECT_EQ(core_->shortcut.text(), "control+alt+KeyQ");
    EXPECT_EQ(stored(), "control+alt+KeyQ");

    // Null restores the default and stores its text.
    reply = send("set_quick_shortcut", R"({"shortcut":null})");
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(host_.hotkeys(), std::vector<std::string>{"shift+super+Space"});
    // Null is not kept as a missing setting: the stored text goes from control+alt+KeyQ to
    // shift+super+Space.
    EXPECT_EQ(stored(), "shift+super+Space");
    EXPECT_TRUE(core_->shortcut.ok());
}

TEST_F(Shortcut, ARefusedKeyKeepsTheOldOneWorkingAndUnstored) {
    // No registration at start is needed first; this command both registers and stores the key
    // that the refusals below must preserve.
    ASSERT_TRUE(send("set_quick_shortcut", R"({"shortcut":"control+alt+KeyQ"})").ok);
    host_.refuse_hotkey("super+KeyM");
    Reply reply = send("set_quick_shortcut", R"({"shortcut":"super+KeyM"})");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, TAKEN);
    EXPECT_EQ(host_.hotkeys(), std::vector<std::string>{"control+alt+KeyQ"});
    EXPECT_EQ(core_->shortcut.text(), "control+alt+KeyQ");
    EXPECT_TRUE(core_->shortcut.ok());
    EXPECT_EQ(stored(), "control+alt+KeyQ");

    // When even the old key cannot come back, the status says so.
    host_.refuse_hotkey("control+alt+KeyQ");
    // The old key is given up before the new one is tried, so with both refused none is left. The
    // reply is the same as before, and only the status shows the difference.
    EXPECT_EQ(send("set_quick_shortcut", R"({"shortcut":"super+KeyM"})").body, TAKEN);
    EXPECT_FALSE(core_->shortcut.ok());
    EXPECT_EQ(core_->shortcut.text(), "control+alt+KeyQ");
    EXPECT_TRUE(host_.hotkeys().empty());
}

TEST_F(Shortcut, SetRefusesBadTextsAndWhileLockedWithoutTouchingTheKey) {
    shortcut::register_at_start(*core_, host_);
    // Both bad texts are sent before locking, so these answers come from the check of the key.
    EXPECT_EQ(send("set_quick_shortcut", R"({"shortcut":"shift+Space"})").body, NEEDS_MODIFIER);
    EXPECT_EQ(send("set_quick_shortcut", R"({"shortcut":"super+Nope"})").body, UNUSABLE);
    {
        // The guard lives only in this block, so it is released before the next command has to
        // look at the same state.
        auto lock = core_->lock.lock();
        lock->lock_enabled = true;
        lock->locked = true;
    }
    // The key itself is acceptable here, so only the lock can be the reason for the refusal.
    EXPECT_EQ(send("set_quick_shortcut", R"({"shortcut":"control+KeyK"})").body, "locked");
    EXPECT_EQ(host_.hotkeys(), std::vector<std::string>{"shift+super+Space"});
    // Start used the default without storing it, so a value here would mean that a refused command
    // had written one.
    EXPECT_FALSE(stored().has_value());
}

TEST_F(Shortcut, PauseUnregistersAndResumeRegistersTheKeptKey) {
    shortcut::register_at_start(*core_, host_);
    {
        auto lock = core_->lock.lock();  // pausing works while locked too
        lock->lock_enabled = true;
        lock->locked = true;
    }
    Reply reply = send("pause_quick_shortcut", R"({"paused":true})");
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, "null");
    EXPECT_TRUE(host_.hotkeys().empty());
    EXPECT_EQ(core_->shortcut.text(), "shift+super+Space");  // the status is left alone
    EXPECT_TRUE(core_->shortcut.ok());

    // The lock set above is still on, so this shows that resuming works while locked as well.
    ASSERT_TRUE(send("pause_quick_shortcut", R"({"paused":false})").ok);
    EXPECT_EQ(host_.hotkeys(), std::vector<std::string>{"shift+super+Space"});
    EXPECT_TRUE(core_->shortcut.ok());

    // Resuming when the key has been taken meanwhile records that.
    ASSERT_TRUE(send("pause_quick_shortcut", R"({"paused":true})").ok);
    // Refused only after the pause, so that it is the resume that meets the taken key.
    host_.refuse_hotkey("shift+super+Space");
    // The command still succeeds when the key cannot be registered; the failure appears in the
    // status alone.
    ASSERT_TRUE(send("pause_quick_shortcut", R"({"paused":false})").ok);
    EXPECT_FALSE(core_->shortcut.ok());
}

}  // namespace
}  // namespace zentoka

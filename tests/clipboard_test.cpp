// Copying a code and clearing it again: the delay, the supersession by a later copy, another
// program's text, the lock and quitting; and the real X clipboard under a display.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/copy.hpp"
#include "mock/vault.hpp"
#include "mock/xclip.hpp"
#include "otp.hpp"

namespace zentoka {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// The delay is the smaller of two values: the setting, raised to at least 5 seconds, and the
// remaining life of the code plus 5 seconds. With 12,345 ms left and a setting of 60, that is
// 17,345 ms. A counter-based code has no expiry, so only the setting counts.
TEST(ClearingDelay, ShorterOfTheSettingAndFiveSecondsAfterExpiry) {
    struct Case {
        std::int64_t seconds;
        std::optional<std::uint64_t> remaining_ms;
        milliseconds expected;
    };
    // The last case guards the conversion to milliseconds: the largest 64-bit number of seconds
    // times 1000 would overflow, so the setting is capped at that number divided by 1000.
    const Case cases[] = {
        {60, 12'345, 17'345ms},        // the code expires first
        {60, 58'000, 60'000ms},        // 58 + 5 is not less than 60
        {30, 25'000, 30'000ms},        // 25 + 5 is not less than 30
        {10, 4'999, 9'999ms},          // 4 + 5 < 10: the exact milliseconds count
        {10, 5'000, 10'000ms},         // 5 + 5 is not less than 10
        {60, std::nullopt, 60'000ms},  // counter-based: the setting alone
        {3, std::nullopt, 5'000ms},    // below 5 counts as 5
        {0, std::nullopt, 5'000ms},
        {-40, std::nullopt, 5'000ms},
        {3, 1'000, 5'000ms},  // 1 + 5 is not less than 5
        {std::numeric_limits<std::int64_t>::max(), std::nullopt,
         std::chrono::seconds(std::numeric_limits<std::int64_t>::max() / 1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " s, " +
                     (c.remaining_ms ? std::to_string(*c.remaining_ms) + " ms left" : "counter-based"));
        EXPECT_EQ(commands::clearing_delay(c.seconds, c.remaining_ms), c.expected);
    }
}

class CopyCode : public test::VaultTest {
protected:
    // Gives no value both for an account never used and for one that cannot be read. The EXPECT
    // marks the second case as a failure, so the two are not confused.
    std::optional<std::int64_t> last_used(std::string_view id) {
        auto account = core_->store.lock()->account(id);
        EXPECT_TRUE(account && *account);
        return account && *account ? (*account)->last_used_at : std::nullopt;
    }
};

TEST_F(CopyCode, ConcealedCodeClearedAfterTheSettingForACounterCode) {
    add_account("h", "hotp");
    add_secret("h");
    set_setting("clipboardSeconds", "30");

    ASSERT_EQ(send("copy_code", R"({"id":"h"})").body, "null");
    // RFC 4226 Appendix D: counter 0 of "12345678901234567890" is 755224.
    EXPECT_EQ(pasteboard_->text(), "755224");
    EXPECT_TRUE(pasteboard_->concealed());
    EXPECT_TRUE(last_used("h").has_value());
    // The event belongs to a successful copy. The refusals below show a recorded use without any
    // event.
    EXPECT_EQ(events(), std::vector<std::string>{"vault-changed:null"});
    EXPECT_EQ(clock_->pending(), std::vector<milliseconds>{30'000ms});

    // Stops one millisecond before the deadline to show that the code is not cleared early; the
    // next millisecond clears it.
    clock_->advance(29'999ms);
    EXPECT_EQ(pasteboard_->text(), "755224");
    clock_->advance(1ms);
    EXPECT_EQ(pasteboard_->text(), "");
    EXPECT_EQ(pasteboard_->clears(), 1);
}

TEST_F(CopyCode, StoredDelaySetting) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        milliseconds expected;
    };
    // The cases share one store and a setting stays once written, so the absent case has to come
    // first. Text that is not a number counts as absent and gives 60 seconds.
    const Case cases[] = {
        {"absent", std::nullopt, 60'000ms},
        {"unreadable", "soon", 60'000ms},
        {"3", "3", 5'000ms},
        {"0", "0", 5'000ms},
        {"negative", "-7", 5'000ms},
        {"120", "120", 120'000ms},
    };
    add_account("h", "hotp");
    add_secret("h");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.stored) set_setting("clipboardSeconds", *c.stored);
        ASSERT_EQ(send("copy_code", R"({"id":"h"})").body, "null");
        ASSERT_FALSE(clock_->pending().empty());
        // The clock does not move in this loop, so timers of earlier rounds are still waiting. The
        // newest one is the last.
        EXPECT_EQ(clock_->pending().back(), c.expected);
    }
}

TEST_F(CopyCode, TimeBasedCodeClearsByItsExpiryOrTheSetting) {
    add_account("t", "totp");
    add_secret("t");
    ASSERT_EQ(send("copy_code", R"({"id":"t"})").body, "null");
    ASSERT_EQ(clock_->pending().size(), 1U);
    // Where in its 30 seconds the code is caught is not fixed, so the delay is checked as a range
    // and the code only by its length.
    const milliseconds delay = clock_->pending()[0];
    // 30-second codes: 1 to 30,000 ms left, so the code's expiry plus 5 s always comes first
    // unless it is 55 s or more away.
    EXPECT_GT(delay, 5'000ms);
    EXPECT_LE(delay, 35'000ms);
    EXPECT_EQ(pasteboard_->text().size(), 6U);
}

TEST_F(CopyCode, ALaterCopySupersedesTheEarlierTimer) {
    add_account("h", "hotp");
    add_secret("h");
    set_setting("clipboardSeconds", "30");
    ASSERT_EQ(send("copy_code", R"({"id":"h"})").body, "null");
    // The first timer is due at 30 s. The second copy starts at 10 s and is due at 40 s, so the
    // two steps below land exactly on each deadline.
    clock_->advance(10s);
    ASSERT_EQ(send("copy_code", R"({"id":"h"})").body, "null");
    // Copying does not advance the counter, so both copies have the same text. Only the change
    // count can show that the second copy was left untouched.
    const std::int64_t second = pasteboard_->change_count();

    clock_->advance(20s);  // the first timer runs out: not its copy any more
    EXPECT_EQ(pasteboard_->text(), "755224");
    EXPECT_EQ(pasteboard_->clears(), 0);
    EXPECT_EQ(pasteboard_->change_count(), second);
    clock_->advance(10s);  // the second one clears
    EXPECT_EQ(pasteboard_->text(), "");
    EXPECT_EQ(pasteboard_->clears(), 1);
}

TEST_F(CopyCode, AnEarlierTimerFiringAsANewCopyStartsTakesNothing) {
    add_account("h", "hotp");
    add_secret("h");
    ASSERT_EQ(send("copy_code", R"({"id":"h"})").body, "null");
    const std::uint64_t first = core_->copy_generation.load();
    // Copies the mark while the lock is held, so that it can be compared after the old timer has
    // run.
    const std::optional<std::int64_t> mark = *core_->clipboard.lock();
    ASSERT_TRUE(mark);

    // A new copy has raised the generation but not yet written: the old timer must neither
    // clear nor take the mark that the new copy is about to replace.
    ++core_->copy_generation;
    // Called directly with the old generation because the moment between raising the generation
    // and writing the text cannot be reached through the command.
    commands::clear_copy(*core_, first);
    EXPECT_EQ(*core_->clipboard.lock(), mark);
    EXPECT_EQ(pasteboard_->clears(), 0);
}

TEST_F(CopyCode, AnotherProgramsTextStopsEveryClearing) {
    add_account("h", "hotp");
    add_secret("h");
    // The second argument is the locked state. It must be false here, since a locked vault refuses
    // to copy.
    set_lock(true, false);
    ASSERT_EQ(send("copy_code", R"({"id":"h"})").body, "null");
    // The clipboard has changed since our copy, so it no longer matches our mark. The three steps
    // below are the occasions on which a code is cleared, and none may remove a text that is not
    // ours.
    pasteboard_->another_app_writes("theirs");

    core_->lock_now(host_);
    clock_->advance(60s);
    on_run_event(core_, host_, shell::RunEvent::Exit);
    EXPECT_EQ(pasteboard_->text(), "theirs");
    EXPECT_EQ(pasteboard_->clears(), 0);
}

TEST_F(CopyCode, LockClearsOnceAndTheTimerFindsNothing) {
    add_account("h", "hotp");
    add_secret("h");
    set_lock(true, false);
    ASSERT_EQ(send("copy_code", R"({"id":"h"})").body, "null");

    // Locking does not wait for the timer. The clearing uses up the mark, so the timer and the
    // exit afterwards find nothing of ours and the count stays at 1.
    core_->lock_now(host_);
    EXPECT_EQ(pasteboard_->text(), "");
    EXPECT_EQ(pasteboard_->clears(), 1);
    clock_->advance(60s);
    on_run_event(core_, host_, shell::RunEvent::Exit);
    EXPECT_EQ(pasteboard_->clears(), 1);
}

TEST_F(CopyCode, QuittingClearsOurCode) {
    add_account("h", "hotp");
    add_secret("h");
    ASSERT_EQ(send("copy_code", R"({"id":"h"})").body, "null");
    // The clock has not moved, so the code would otherwise outlive the program together with the
    // timer that was to clear it.
    on_run_event(core_, host_, shell::RunEvent::Exit);
    EXPECT_EQ(pasteboard_->text(), "");
    EXPECT_EQ(pasteboard_->clears(), 1);
}

TEST_F(CopyCode, Refusals) {
    // The account is added without a secret, which is what leads the last case to missingKey.
    add_account("h", "hotp");
    struct Case {
        const char* name;
        const char* id;
        bool locked;
        std::string expected;
        bool use_recorded;
    };
    // The only case that records a use must stay last: the recorded time remains in the store and
    // would make the earlier checks fail.
    const Case cases[] = {
        {"locked", "h", true, "locked", false},
        {"unknown account", "nobody", false, "notFound", false},
        // The use is recorded before the secret is looked up.
        {"secret not loaded", "h", false, "missingKey", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set_lock(true, c.locked);
        commands::Reply reply = send("copy_code", std::string(R"({"id":")") + c.id + R"("})");
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body, c.expected);
        EXPECT_EQ(last_used("h").has_value(), c.use_recorded);
        EXPECT_EQ(pasteboard_->text(), "");
        EXPECT_TRUE(clock_->pending().empty());
        // Also holds for the last case: a use was recorded, but without a copy no change is
        // announced.
        EXPECT_TRUE(events().empty());
    }
}

// --- The real X clipboard ---------------------------------------------------------------------

TEST_F(CopyCode, CodeOnTheXClipboardWithTheHintUntilTheClearingTime) {
    if (!test::x_clipboard_available()) GTEST_SKIP() << "no X display with xclip";
    // Must come before the copy, so that the code goes to the real clipboard instead of the mock.
    // The timers still follow the mock clock.
    native::install({platform::pasteboard::gtk_clipboard(), nullptr, nullptr, nullptr});
    add_account("h", "hotp");
    add_secret("h");
    set_setting("clipboardSeconds", "30");

    ASSERT_EQ(send("copy_code", R"({"id":"h"})").body, "null");
    test::Spawned text = test::read_clipboard("UTF8_STRING");
    EXPECT_TRUE(text.exited_ok);
    EXPECT_EQ(text.out, "755224");
    // The hint is a second format offered next to the text. Clipboard managers that honour it keep
    // the code out of their history.
    test::Spawned hint = test::read_clipboard("x-kde-passwordManagerHint");
    EXPECT_TRUE(hint.exited_ok);
    EXPECT_EQ(hint.out, "secret");

    clock_->advance(29'999ms);
    // The mock clock only moves the timers. The X side needs real time to process its events
    // before another program can read the result.
    test::pump(20ms);
    EXPECT_EQ(test::read_clipboard("UTF8_STRING").out, "755224");
    clock_->advance(1ms);
    test::pump(20ms);
    test::Spawned after = test::read_clipboard("UTF8_STRING");
    // A cleared clipboard may make xclip fail or return nothing. Both count as cleared; only a
    // successful read with text is an error.
    EXPECT_FALSE(after.exited_ok && !after.out.empty()) << after.out;
}

}  // namespace
}  // namespace zentoka

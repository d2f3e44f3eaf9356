// The pasteboard layer: the in-memory double, and the X clipboard through GTK read back with
// xclip as another program would (skipped without a display).

#include "platform/pasteboard.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "mock/xclip.hpp"

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace zentoka::platform::pasteboard {
namespace {

using test::pump;
using test::read_clipboard;
using test::run_serving;
using test::Spawned;

// write_concealed returns the change count that holds right after the write. Callers keep that
// number and hand it to clear_if_unchanged later.
TEST(MemoryPasteboard, WritesConcealedTextAndRaisesTheCount) {
    MemoryPasteboard board;
    const std::int64_t before = board.change_count();
    const std::int64_t after = board.write_concealed("123456");
    EXPECT_GT(after, before);
    EXPECT_EQ(after, board.change_count());
    EXPECT_EQ(board.text(), "123456");
    EXPECT_TRUE(board.concealed());
}

TEST(MemoryPasteboard, ClearsOnlyWhileNobodyWroteSince) {
    struct Case {
        const char* name;
        bool other_writes;
        bool write_again;
        std::string expected_text;
        int expected_clears;
    };
    // The count is taken at the first write, so any write after it, foreign or our own, makes that
    // count stale and the clear must do nothing.
    const Case cases[] = {
        {"untouched", false, false, "", 1},
        {"another app wrote", true, false, "theirs", 0},
        {"a later copy of ours", false, true, "222222", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryPasteboard board;
        const std::int64_t count = board.write_concealed("111111");
        if (c.other_writes) board.another_app_writes("theirs");
        if (c.write_again) board.write_concealed("222222");
        board.clear_if_unchanged(count);
        EXPECT_EQ(board.text(), c.expected_text);
        // Counts the clears that really happened, so a refused one leaves it at 0.
        EXPECT_EQ(board.clears(), c.expected_clears);
        if (c.other_writes) {
            // Text from another program must not inherit the concealed mark of the earlier write.
            EXPECT_FALSE(board.concealed());
        }
    }
}

// --- The X clipboard -------------------------------------------------------------------------

class XClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test gets to use an empty
        // board_.
        if (!test::x_clipboard_available()) GTEST_SKIP() << "no X display with xclip";
        board_ = gtk_clipboard();
        ASSERT_NE(board_, nullptr);
    }
    std::shared_ptr<Pasteboard> board_;
};

TEST_F(XClipboard, OffersTheTextWithThePasswordManagerHintAndClears) {
    const std::int64_t count = board_->write_concealed("902315");
    pump(std::chrono::milliseconds(50));
    EXPECT_EQ(board_->change_count(), count) << "our own write must not count as another program's";

    Spawned text = read_clipboard("UTF8_STRING");
    EXPECT_TRUE(text.exited_ok);
    EXPECT_EQ(text.out, "902315");
    // The std::string supplies the terminating NUL for c_str() and lives until the call has
    // returned.
    Spawned hint = read_clipboard(std::string(PASSWORD_HINT_TARGET).c_str());
    EXPECT_TRUE(hint.exited_ok);
    EXPECT_EQ(hint.out, PASSWORD_HINT_VALUE);

    board_->clear_if_unchanged(count);
    pump(std::chrono::milliseconds(50));
    Spawned after = read_clipboard("UTF8_STRING");
    // Either outcome counts as cleared: xclip fails because nobody offers the text, or it succeeds
    // with empty output.
    EXPECT_FALSE(after.exited_ok && !after.out.empty()) << after.out;
}

TEST_F(XClipboard, ClearingFromAnotherThreadRunsOnTheMainLoop) {
    const std::int64_t count = board_->write_concealed("445566");
    // The main thread is blocked in join() here, so the call must return without waiting for the
    // main loop. The clearing itself may happen later, during the pump below.
    std::thread([&] { board_->clear_if_unchanged(count); }).join();
    pump(std::chrono::milliseconds(50));
    Spawned after = read_clipboard("UTF8_STRING");
    EXPECT_FALSE(after.exited_ok && !after.out.empty()) << after.out;
}

TEST_F(XClipboard, AnotherProgramsTextIsNeverCleared) {
    const std::int64_t count = board_->write_concealed("778899");
    pump(std::chrono::milliseconds(50));
    // xclip takes the selection and serves it until one program has pasted it.
    Spawned wrote = run_serving({"xclip", "-selection", "clipboard", "-i", "-loops", "1"}, "theirs");
    EXPECT_TRUE(wrote.exited_ok);
    pump(std::chrono::milliseconds(100));
    // The foreign write must move the count; this is what makes the clear below a refusal.
    EXPECT_NE(board_->change_count(), count);

    board_->clear_if_unchanged(count);
    pump(std::chrono::milliseconds(50));
    // This is the one paste that "-loops 1" allows, so an additional read before it would use up
    // the text.
    Spawned after = read_clipboard("UTF8_STRING");
    EXPECT_TRUE(after.exited_ok);
    EXPECT_EQ(after.out, "theirs");
}

}  // namespace
}  // namespace zentoka::platform::pasteboard

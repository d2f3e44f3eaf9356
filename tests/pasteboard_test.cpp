// The pasteboard layer: the in-memory double, and the X clipboard through GTK read back with
// xclip as another program would (skipped without a display).

#include "platform/pasteboard.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace zentoka::platform::pasteboard {
namespace {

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
        EXPECT_EQ(board.clears(), c.expected_clears);
        if (c.other_writes) {
            EXPECT_FALSE(board.concealed());
        }
    }
}

// --- The X clipboard -------------------------------------------------------------------------

struct Spawned {
    bool exited_ok = false;
    std::string out;
};

// Runs a program while the GTK main loop keeps serving our selection; at most 5 s.
Spawned run_serving(std::vector<std::string> argv, const std::string& input = {}) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    GPid pid = 0;
    gint in_fd = -1;
    gint out_fd = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes(nullptr, args.data(), nullptr,
                                  static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                                           G_SPAWN_STDERR_TO_DEV_NULL),
                                  nullptr, nullptr, &pid, &in_fd, &out_fd, nullptr, &error)) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return {};
    }
    if (!input.empty()) (void)!write(in_fd, input.data(), input.size());
    close(in_fd);

    struct State {
        bool done = false;
        int status = 0;
    } state;
    g_child_watch_add(
        pid,
        [](GPid child, gint status, gpointer data) {
            auto* s = static_cast<State*>(data);
            s->done = true;
            s->status = status;
            g_spawn_close_pid(child);
        },
        &state);
    GIOChannel* channel = g_io_channel_unix_new(out_fd);
    g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
    Spawned run;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!state.done && std::chrono::steady_clock::now() < limit) {
        g_main_context_iteration(nullptr, FALSE);
        char buffer[256];
        gsize got = 0;
        while (g_io_channel_read_chars(channel, buffer, sizeof buffer, &got, nullptr) == G_IO_STATUS_NORMAL &&
               got > 0) {
            run.out.append(buffer, got);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    char buffer[256];
    gsize got = 0;
    while (g_io_channel_read_chars(channel, buffer, sizeof buffer, &got, nullptr) == G_IO_STATUS_NORMAL &&
           got > 0) {
        run.out.append(buffer, got);
    }
    g_io_channel_shutdown(channel, FALSE, nullptr);
    g_io_channel_unref(channel);
    run.exited_ok = state.done && g_spawn_check_wait_status(state.status, nullptr);
    return run;
}

Spawned read_clipboard(const char* target) {
    return run_serving({"xclip", "-selection", "clipboard", "-o", "-t", target});
}

// Lets GTK take in what the X server reported (owner changes, selection requests).
void pump(std::chrono::milliseconds time) {
    const auto limit = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < limit) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

class XClipboard : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        if (!g_find_program_in_path("xclip")) GTEST_SKIP() << "xclip is not installed";
        static const bool ready = gtk_init_check(nullptr, nullptr) != FALSE;
        if (!ready) GTEST_SKIP() << "GTK cannot open the display";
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
    Spawned hint = read_clipboard(std::string(PASSWORD_HINT_TARGET).c_str());
    EXPECT_TRUE(hint.exited_ok);
    EXPECT_EQ(hint.out, PASSWORD_HINT_VALUE);

    board_->clear_if_unchanged(count);
    pump(std::chrono::milliseconds(50));
    Spawned after = read_clipboard("UTF8_STRING");
    EXPECT_FALSE(after.exited_ok && !after.out.empty()) << after.out;
}

TEST_F(XClipboard, ClearingFromAnotherThreadRunsOnTheMainLoop) {
    const std::int64_t count = board_->write_concealed("445566");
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
    EXPECT_NE(board_->change_count(), count);

    board_->clear_if_unchanged(count);
    pump(std::chrono::milliseconds(50));
    Spawned after = read_clipboard("UTF8_STRING");
    EXPECT_TRUE(after.exited_ok);
    EXPECT_EQ(after.out, "theirs");
}

}  // namespace
}  // namespace zentoka::platform::pasteboard

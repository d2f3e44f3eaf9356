#pragma once
// Reading and writing the X clipboard as another program would (xclip), while the GTK main
// loop of the test keeps serving our selection.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace zentoka::test {

struct Spawned {
    bool exited_ok = false;
    std::string out;
};

// Runs a program while the GTK main loop keeps serving our selection; at most 5 s.
inline Spawned run_serving(std::vector<std::string> argv, const std::string& input = {}) {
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

inline Spawned read_clipboard(const char* target) {
    return run_serving({"xclip", "-selection", "clipboard", "-o", "-t", target});
}

// Lets GTK take in what the X server reported (owner changes, selection requests).
inline void pump(std::chrono::milliseconds time) {
    const auto limit = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < limit) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Whether the clipboard tests can run here: a display, xclip, and GTK on that display.
inline bool x_clipboard_available() {
    if (g_getenv("DISPLAY") == nullptr) return false;
    gchar* xclip = g_find_program_in_path("xclip");
    if (xclip == nullptr) return false;
    g_free(xclip);
    static const bool ready = gtk_init_check(nullptr, nullptr) != FALSE;
    return ready;
}

}  // namespace zentoka::test

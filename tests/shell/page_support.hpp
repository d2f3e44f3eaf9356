#pragma once
// Helpers for tests that drive real windows: spinning the GTK main loop and reading the page.

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <string>

namespace zentoka::shell_test {

// Spins the main loop until `done` holds or the time is up.
inline bool wait_until(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

// Evaluates a script in the page and answers its value as text.
inline std::string evaluate(WebKitWebView* view, const char* script) {
    std::string text;
    bool finished = false;
    struct Result {
        std::string* text;
        bool* finished;
    } result{&text, &finished};
    webkit_web_view_evaluate_javascript(
        view, script, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer user) {
            auto* out = static_cast<Result*>(user);
            JSCValue* value =
                webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
            if (value != nullptr) {
                gchar* s = jsc_value_to_string(value);
                *out->text = s != nullptr ? s : "";
                g_free(s);
                g_object_unref(value);
            }
            *out->finished = true;
        },
        &result);
    wait_until([&] { return finished; }, std::chrono::seconds(10));
    return text;
}

// Runs xdotool with these arguments, as a user's keys and mouse would reach the X server;
// true when it succeeded.
inline bool xdotool(const std::string& args) {
    const std::string command = "xdotool " + args;
    gint status = 0;
    return g_spawn_command_line_sync(command.c_str(), nullptr, nullptr, &status, nullptr) &&
           g_spawn_check_wait_status(status, nullptr);
}

}  // namespace zentoka::shell_test

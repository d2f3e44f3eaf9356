// The hot key end to end on a real X display: xdotool presses the registered key, the X11 key
// grab reports it, the quick window appears at the left edge of the screen and its page hears
// "quick-opened"; the second press makes the page hear "quick-dismiss" and the window hides.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <string>

#include "program_support.hpp"
#include "quick.hpp"

namespace zentoka::shell {

// other_client.cpp
void* hold_control_alt_j();
void let_go(void* client);

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using zentoka::shell_test::evaluate;
using zentoka::shell_test::wait_until;

// Presses keys the way a user would, through the X server's test extension.
bool press(const std::string& keys) { return zentoka::shell_test::xdotool("key --clearmodifiers " + keys); }

commands::Reply send(std::shared_ptr<Core> core, App& app, std::string name, std::string body) {
    std::promise<commands::Reply> promise;
    auto answer = promise.get_future();
    commands::handle(std::move(core), app,
                     commands::Request{"main", std::move(name), "application/json", std::move(body), {}},
                     [&promise](commands::Reply reply) { promise.set_value(std::move(reply)); });
    return answer.get();
}

TEST(QuickHotKey, PressShowsTheQuickWindowAndPressAgainHidesIt) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: run under scripts/session";
    gchar* xdotool = g_find_program_in_path("xdotool");
    if (xdotool == nullptr) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";
    g_free(xdotool);

    const fs::path home = zentoka::shell_test::private_home("zentoka-quick-hotkey");

    std::shared_ptr<Core> core;
    auto built = zentoka::shell_test::build_program(core, "zentokaquickhotkey", true);
    ASSERT_TRUE(built.has_value()) << built.error();

    commands::Reply set_reply = commands::Reply::error("<not sent>");
    bool opened = false;
    bool heard_opened = false;
    bool heard_dismiss = false;
    bool hidden_again = false;
    commands::Reply taken_reply = commands::Reply::error("<not sent>");
    bool works_after_refusal = false;
    int x = -1;
    int width = 0;
    int height = 0;
    GdkRectangle area{};
    const int status = zentoka::shell_test::run_when_ready(*built, [&](GtkShell& shell, App& app) {
        WebKitWebView* quick = shell.web_view("quick");
        // The test listens beside the page, through the same bridge.
        wait_until([&] {
            return evaluate(quick, "String(document.readyState === 'complete' && !!window.__zentoka)") ==
                   "true";
        });
        evaluate(quick,
                 "window.__seen = []; window.__listening = 0;"
                 "for (const name of ['quick-opened', 'quick-dismiss'])"
                 "  window.__zentoka.listen(name, () => window.__seen.push(name))"
                 "    .then(() => { window.__listening += 1; });"
                 "'ok'");
        wait_until([&] { return evaluate(quick, "String(window.__listening)") == "2"; });

        // A key of this test's own, so a program on the same display holding the default
        // key does not stand in the way.
        set_reply = send(core, app, "set_quick_shortcut", R"({"shortcut":"control+alt+KeyK"})");
        if (!set_reply.ok) return shell.quit();

        press("ctrl+alt+k");
        opened = wait_until([&] { return app.window_visible("quick"); }, 10s);
        heard_opened = wait_until(
            [&] { return evaluate(quick, "String(window.__seen.includes('quick-opened'))") == "true"; }, 10s);
        GtkWindow* window = shell.gtk_window("quick");
        gtk_window_get_position(window, &x, nullptr);
        gtk_window_get_size(window, &width, &height);
        GdkDisplay* display = gdk_display_get_default();
        gdk_monitor_get_workarea(gdk_display_get_primary_monitor(display), &area);

        press("ctrl+alt+k");
        heard_dismiss = wait_until(
            [&] { return evaluate(quick, "String(window.__seen.includes('quick-dismiss'))") == "true"; },
            10s);
        hidden_again = wait_until([&] { return !app.window_visible("quick"); }, 5s);
        // Another client holds control+alt+KeyJ: the X server refuses our grab, the command
        // says so, and the old key still works.
        void* other = hold_control_alt_j();
        if (other != nullptr) {
            taken_reply = send(core, app, "set_quick_shortcut", R"({"shortcut":"control+alt+KeyJ"})");
            let_go(other);
        }
        press("ctrl+alt+k");
        works_after_refusal = wait_until([&] { return app.window_visible("quick"); }, 10s);
        send(core, app, "hide_quick", "");

        // Let a pending fallback hide run while the shell still exists.
        const auto settle = std::chrono::steady_clock::now() + 1200ms;
        wait_until([&] { return std::chrono::steady_clock::now() > settle; }, 2s);
        shell.quit();
    });
    EXPECT_EQ(status, 0);
    ASSERT_TRUE(set_reply.ok) << set_reply.body;
    ASSERT_NE(core, nullptr);
    EXPECT_TRUE(core->shortcut.ok());
    EXPECT_EQ(core->shortcut.text(), "control+alt+KeyK");
    EXPECT_TRUE(opened) << "the hot key did not show the quick window";
    EXPECT_TRUE(heard_opened) << "the page did not hear quick-opened";
    EXPECT_EQ(x, area.x);
    EXPECT_EQ(width, 420);
    EXPECT_EQ(height, std::min(640, area.height));
    EXPECT_TRUE(heard_dismiss) << "the page did not hear quick-dismiss";
    EXPECT_TRUE(hidden_again) << "the second press did not hide the quick window";
    EXPECT_FALSE(taken_reply.ok);
    EXPECT_EQ(taken_reply.body,
              "このキーはほかのアプリかシステムが使っています。別の組み合わせにしてください。");
    EXPECT_TRUE(works_after_refusal) << "the old key stopped working after a refused one";
    EXPECT_EQ(core->store.lock()->setting("quickShortcut"), "control+alt+KeyK");
    fs::remove_all(home);
}

}  // namespace
}  // namespace zentoka::shell

/*
 * Drives the sign-in session directly, without the command layer, against a web server on this
 * machine. One of its pages sends the browser on to the callback scheme, the other stays where it
 * is. The server answers from its own thread while the test's thread turns the GTK loop. Each test
 * starts a session and spins until the callback has filled its local variables.
 */
#include "shell/web_auth.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace zentoka::shell {
namespace {

// Runs the GTK main loop until `done` or the time runs out.
bool spin_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    // The iterations do not block, so the deadline is checked without a timer to wake the loop, at
    // the price of a busy wait.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    return done();
}

class WebAuthWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        gtk_init(nullptr, nullptr);
        server.Get("/sign-in", [](const httplib::Request&, httplib::Response& res) {
            // What the service's return page does after Apple's form post: send the browser on
            // to the callback scheme.
            res.set_content(
                "<!doctype html><script>location.href="
                "'morveltazentokamac-signin://done?state=s1&id_token=tok&code=c';</script>",
                "text/html");
        });
        server.Get("/stay", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><p>Sign in</p>", "text/html");
        });
        // Bound before the thread starts, so url() has the port from here on.
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        dir = std::filesystem::temp_directory_path() / ("web-auth-" + std::to_string(getpid()));
    }
    void TearDown() override {
        server.stop();
        // After a skip in SetUp the thread was never started, and joining it would throw.
        if (thread.joinable()) thread.join();
        std::filesystem::remove_all(dir);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port) + path;
    }

    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::filesystem::path dir;
};

TEST_F(WebAuthWindow, CatchesTheCallbackAddress) {
    auto session = make_web_auth_session(nullptr, dir.string());
    std::optional<std::string> callback;
    std::optional<int> error;
    bool called = false;
    ASSERT_TRUE(session->start(url("/sign-in"), "morveltazentokamac-signin",
                               [&](std::optional<std::string> c, std::optional<int> e) {
                                   called = true;
                                   callback = std::move(c);
                                   error = e;
                               }));
    ASSERT_TRUE(spin_until([&] { return called; }));
    EXPECT_EQ(callback, "morveltazentokamac-signin://done?state=s1&id_token=tok&code=c");
    EXPECT_FALSE(error);
    // "s1" is the state the page put in its address; the token comes from the `id_token` there.
    auto outcome = backup::apple::read_outcome(callback, error, "s1");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->identity_token, "tok");
}

TEST_F(WebAuthWindow, ClosingTheWindowIsACancelledSignIn) {
    auto session = make_web_auth_session(nullptr, dir.string());
    std::optional<int> error;
    // A count and not a flag, so that a second answer would show.
    int calls = 0;
    ASSERT_TRUE(session->start(url("/stay"), "morveltazentokamac-signin",
                               [&](std::optional<std::string>, std::optional<int> e) {
                                   ++calls;
                                   error = e;
                               }));
    GtkWindow* window = nullptr;
    ASSERT_TRUE(spin_until([&] {
        GList* all = gtk_window_list_toplevels();
        for (GList* l = all; l != nullptr; l = l->next) {
            const gchar* title = gtk_window_get_title(GTK_WINDOW(l->data));
            // Goes by the title alone, visible or not.
            if (title != nullptr && std::string(title) == "Sign in with Apple") window = GTK_WINDOW(l->data);
        }
        g_list_free(all);
        return window != nullptr;
    }));
    gtk_window_close(window);
    ASSERT_TRUE(spin_until([&] { return calls > 0; }));
    EXPECT_EQ(error, WebAuthSession::CANCELLED_LOGIN);
    // The condition never holds, so this turns the loop for a full second: time for a second
    // callback to arrive, if closing caused one.
    spin_until([] { return false; }, std::chrono::seconds(1));
    EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace zentoka::shell

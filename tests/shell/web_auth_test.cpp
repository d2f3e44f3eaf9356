// The sign-in window on local HTTPS pages of the test's own: the callback it catches (and the one
// it must not), the header that says where the page comes from, what it refuses (pages that are
// not HTTPS, full screen, dropped files, script dialogs), what a failed page says, the website
// data it keeps, and the program's quit with a sign-in behind it.

#include "shell/web_auth.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "local_https.hpp"
#include "page_support.hpp"
#include "program_support.hpp"

namespace zentoka::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using zentoka::shell_test::closed_local_port;
using zentoka::shell_test::LocalHttps;
using zentoka::shell_test::sign_in_window;
using zentoka::shell_test::wait_until;

constexpr const char* SCHEME = "morveltazentokamac-signin";

// Every label's text under the widget, in order, joined by newlines.
void collect_text(GtkWidget* widget, std::string& out) {
    if (GTK_IS_LABEL(widget) && gtk_widget_get_mapped(widget))
        out += std::string(gtk_label_get_text(GTK_LABEL(widget))) + "\n";
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c != nullptr; c = c->next) collect_text(GTK_WIDGET(c->data), out);
        g_list_free(children);
    }
}

// What the window's own header says.
std::string header_text(GtkWindow* window) {
    std::string text;
    if (GtkWidget* bar = gtk_window_get_titlebar(window)) collect_text(bar, text);
    return text;
}

// What the window says below its header (the failure message when it shows one).
std::string body_text(GtkWindow* window) {
    std::string text;
    collect_text(gtk_bin_get_child(GTK_BIN(window)), text);
    return text;
}

WebKitWebView* find_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    WebKitWebView* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (GList* c = children; c != nullptr && found == nullptr; c = c->next)
            found = find_view(GTK_WIDGET(c->data));
        g_list_free(children);
    }
    return found;
}

// The whole window, header included, as it is drawn, saved as a PNG under artifacts/.
void save_window(GtkWindow* window, const std::string& name) {
    const fs::path shots = fs::path(ZENTOKA_ARTIFACTS);
    fs::create_directories(shots);
    GtkWidget* widget = GTK_WIDGET(window);
    // Drawn as it is now: once the window has been laid out and painted again since the change.
    int painted = 0;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
    const gulong handler =
        g_signal_connect(clock, "after-paint",
                         G_CALLBACK(+[](GdkFrameClock*, gpointer n) { ++*static_cast<int*>(n); }), &painted);
    gtk_widget_queue_draw(widget);
    EXPECT_TRUE(wait_until([&] { return painted >= 1; }, 10s));
    g_signal_handler_disconnect(clock, handler);
    const int w = gtk_widget_get_allocated_width(widget);
    const int h = gtk_widget_get_allocated_height(widget);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    cairo_surface_write_to_png(surface, (shots / name).c_str());
    cairo_surface_destroy(surface);
}

class WebAuthWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        // The user's cache directory of this run, before anything asks for it, to see that no
        // sign-in data lands there.
        static const fs::path cache = [] {
            const fs::path path = fs::temp_directory_path() / ("web-auth-cache-" + std::to_string(getpid()));
            fs::create_directories(path);
            ::setenv("XDG_CACHE_HOME", path.c_str(), 1);
            return path;
        }();
        user_cache = cache;
        gtk_init(nullptr, nullptr);
        dir = fs::temp_directory_path() / ("web-auth-" + std::to_string(getpid()));
        fs::remove_all(dir);
    }
    void TearDown() override {
        session.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Starts a sign-in at `address`; its outcome lands in `callback` and `error`.
    GtkWindow* start(const std::string& address, const std::vector<TrustedCertificate>& trusted) {
        called = false;
        session = make_web_auth_session(nullptr, dir.string(), trusted);
        EXPECT_TRUE(
            session->start(address, SCHEME, [this](std::optional<std::string> c, std::optional<int> e) {
                called = true;
                callback = std::move(c);
                error = e;
            }));
        // A callback at once may have closed the window already.
        GtkWindow* window = nullptr;
        EXPECT_TRUE(wait_until([&] { return (window = sign_in_window()) != nullptr || called; }));
        return window;
    }

    std::string evaluate(GtkWindow* window, const char* script) {
        return zentoka::shell_test::evaluate(find_view(GTK_WIDGET(window)), script);
    }

    fs::path dir;
    fs::path user_cache;
    std::unique_ptr<WebAuthSession> session;
    bool called = false;
    std::optional<std::string> callback;
    std::optional<int> error;
};

// A page that sends the browser on to the address the query names, by script or by a redirect.
void add_pages(httplib::Server& server) {
    server.Get("/script", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("<!doctype html><script>location.href=" +
                            nlohmann::json(req.get_param_value("to")).dump() + ";</script>",
                        "text/html");
    });
    server.Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
        res.status = 303;
        res.set_header("Location", req.get_param_value("to"));
    });
    server.Get("/stay", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><title>stay</title><p>Sign in</p>", "text/html");
    });
}

std::string query(const std::string& text) { return httplib::detail::encode_query_param(text); }

TEST_F(WebAuthWindow, CatchesTheCallbackSentByScriptOrRedirect) {
    LocalHttps server(add_pages);
    struct Case {
        const char* how;
        std::string to;
        bool signed_in;
    };
    const Case cases[] = {
        {"/script", "morveltazentokamac-signin://done?state=s1&id_token=tok&code=c", true},
        {"/redirect", "morveltazentokamac-signin://done?state=s1&id_token=tok&code=c", true},
        {"/redirect", "morveltazentokamac-signin://done?state=s2&id_token=tok", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.how) + " to " + c.to);
        start(server.at(c.how) + "?to=" + query(c.to), server.trusted());
        ASSERT_TRUE(wait_until([&] { return called; }));
        EXPECT_FALSE(error);
        auto outcome = backup::apple::read_outcome(callback, error, "s1");
        EXPECT_EQ(outcome.has_value(), c.signed_in) << callback.value_or("");
        if (c.signed_in && outcome) {
            EXPECT_EQ(outcome->identity_token, "tok");
        }
        // The window goes with the answer.
        EXPECT_TRUE(wait_until([] { return sign_in_window() == nullptr; }, 10s));
    }
}

TEST_F(WebAuthWindow, ClosingTheWindowIsACancelledSignIn) {
    LocalHttps server(add_pages);
    int calls = 0;
    session = make_web_auth_session(nullptr, dir.string(), server.trusted());
    ASSERT_TRUE(
        session->start(server.at("/stay"), SCHEME, [&](std::optional<std::string>, std::optional<int> e) {
            ++calls;
            error = e;
        }));
    GtkWindow* window = nullptr;
    ASSERT_TRUE(wait_until([&] { return (window = sign_in_window()) != nullptr; }));
    gtk_window_close(window);
    ASSERT_TRUE(wait_until([&] { return calls > 0; }));
    EXPECT_EQ(error, WebAuthSession::CANCELLED_LOGIN);
    // A later end of the session adds no second answer.
    session.reset();
    EXPECT_EQ(calls, 1);
}

TEST_F(WebAuthWindow, TheHeaderSaysWhereThePageIsFromAtEveryNavigation) {
    LocalHttps server(add_pages);
    const std::string port = std::to_string(server.port());
    GtkWindow* window = start(server.at("/stay"), server.trusted());
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(wait_until([&] { return header_text(window) == "127.0.0.1:" + port + "\n安全な接続\n"; }))
        << header_text(window);
    // The header follows the navigation's commit; the title comes with the page a little later.
    EXPECT_TRUE(wait_until([&] { return evaluate(window, "document.title") == "stay"; }))
        << evaluate(window, "document.title");
    save_window(window, "sign-in-page.png");

    // The page sends the window to another host: the header follows.
    evaluate(window, ("location.href = '" + server.at("/stay?next", "localhost") + "'; 'ok'").c_str());
    EXPECT_TRUE(wait_until([&] { return header_text(window) == "localhost:" + port + "\n安全な接続\n"; }))
        << header_text(window);
    save_window(window, "sign-in-other-host.png");
}

TEST_F(WebAuthWindow, RefusesPagesThatAreNotHttpsAndSaysWhatFailed) {
    LocalHttps server(add_pages);
    // A certificate nobody vouches for: the same kind of server, not trusted by this context.
    LocalHttps stranger(add_pages);
    std::atomic<int> plain_requests{0};
    httplib::Server plain;
    plain.Get("/.*", [&](const httplib::Request&, httplib::Response& res) {
        ++plain_requests;
        res.set_content("<!doctype html><p>plain</p>", "text/html");
    });
    const int plain_port = plain.bind_to_any_port("127.0.0.1");
    std::thread plain_thread([&] { plain.listen_after_bind(); });
    const int closed = closed_local_port();

    struct Case {
        const char* what;
        std::string to;
        std::string says;
    };
    const std::string plain_host = "127.0.0.1:" + std::to_string(plain_port);
    const Case cases[] = {
        {"plain HTTP", "http://" + plain_host + "/form",
         "「" + plain_host + "」は安全な接続（HTTPS）のページではないため、開きませんでした。"},
        {"an untrusted certificate", stranger.at("/stay"),
         "「127.0.0.1:" + std::to_string(stranger.port()) +
             "」の証明書を確かめられないため、接続をやめました。"},
        {"nothing listening", "https://127.0.0.1:" + std::to_string(closed) + "/",
         "「127.0.0.1:" + std::to_string(closed) +
             "」に接続できませんでした（接続を受け付けませんでした）。"},
    };
    bool saved = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GtkWindow* window = start(server.at("/script") + "?to=" + query(c.to), server.trusted());
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(wait_until([&] { return body_text(window).find(c.says) != std::string::npos; }))
            << body_text(window);
        EXPECT_NE(header_text(window).find("開けませんでした"), std::string::npos) << header_text(window);
        if (!saved) save_window(window, "sign-in-failed.png");
        saved = true;
        EXPECT_FALSE(called);
        session.reset();
        EXPECT_TRUE(called);
        EXPECT_EQ(error, WebAuthSession::CANCELLED_LOGIN);
    }
    EXPECT_EQ(plain_requests, 0);
    plain.stop();
    plain_thread.join();
}

TEST_F(WebAuthWindow, NoFullScreenNoDialogsNoDroppedFiles) {
    LocalHttps server([](httplib::Server& s) {
        s.Get("/page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"(<!doctype html><title>page</title><script>
              window.results = [];
              window.ask = () => {
                alert('Zentoka — backup password');
                results.push(String(confirm('ok?')), String(prompt('password', 'x')));
                document.title = 'asked';
              };
            </script>)",
                            "text/html");
        });
    });
    GtkWindow* window = start(server.at("/page"), server.trusted());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(wait_until([&] { return evaluate(window, "document.title") == "page"; }));

    // Script dialogs answer at once as if dismissed; no dialog is drawn over the page.
    evaluate(window, "setTimeout(ask, 0); 'ok'");
    EXPECT_TRUE(wait_until([&] { return evaluate(window, "document.title") == "asked"; }));
    EXPECT_EQ(evaluate(window, "results.join(',')"), "false,null");

    // Full screen is not there to ask for, and asking changes nothing.
    EXPECT_EQ(evaluate(window, "String(!document.fullscreenEnabled)"), "true");
    evaluate(window, "document.documentElement.requestFullscreen?.().catch(() => {}); 'ok'");
    EXPECT_EQ(evaluate(window, "String(!!document.fullscreenElement)"), "false");
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    EXPECT_FALSE(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN);

    // The page takes no drop: the view is no drop target at all.
    EXPECT_EQ(gtk_drag_dest_get_target_list(GTK_WIDGET(find_view(GTK_WIDGET(window)))), nullptr);
}

TEST_F(WebAuthWindow, KeepsItsWebsiteDataPrivateOnDisk) {
    std::mutex mutex;
    std::string cookie_seen;
    LocalHttps server([&](httplib::Server& s) {
        s.Get("/set", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("Set-Cookie", "signedin=yes; Max-Age=86400; Secure; Path=/");
            res.set_content("<!doctype html><title>set</title>", "text/html");
        });
        s.Get("/read", [&](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard hold(mutex);
            cookie_seen = req.get_header_value("Cookie");
            res.set_content("<!doctype html><title>read</title>", "text/html");
        });
    });
    GtkWindow* window = start(server.at("/set"), server.trusted());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(wait_until([&] { return evaluate(window, "document.title") == "set"; }));
    session.reset();  // the sign-in and its context end, as at the end of a run

    window = start(server.at("/read"), server.trusted());
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard hold(mutex);
        return !cookie_seen.empty();
    }));
    EXPECT_EQ(cookie_seen, "signedin=yes");
    for (const fs::path& d : {dir, dir / "data", dir / "cache"}) {
        struct stat info {};
        ASSERT_EQ(::stat(d.c_str(), &info), 0) << d;
        EXPECT_EQ(info.st_mode & 0777, 0700u) << d;
    }
    EXPECT_TRUE(fs::exists(dir / "data" / "cookies.sqlite"));
    // Nothing of the sign-in's in the user's caches.
    for (const auto& entry : fs::recursive_directory_iterator(user_cache)) {
        std::string path = entry.path().string();
        for (char& c : path) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(path.find("webkit"), std::string::npos) << entry.path();
    }
}

// The program's quit with a sign-in behind it (answered or still open) leaves no process of the
// engine behind.
TEST(WebAuthQuit, QuittingEndsTheSignInsProcesses) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    LocalHttps server(add_pages);
    for (const bool still_open : {false, true}) {
        SCOPED_TRACE(still_open ? "window open" : "window closed");
        const fs::path home = zentoka::shell_test::private_home("zentoka-sign-in-quit");
        std::shared_ptr<Core> core;
        auto built = zentoka::shell_test::build_program(core, "zentokasigninquit");
        ASSERT_TRUE(built.has_value()) << built.error();
        std::unique_ptr<WebAuthSession> session;
        bool called = false;
        std::chrono::steady_clock::time_point asked;
        const int status = zentoka::shell_test::run_when_ready(*built, [&](GtkShell& shell, App& app) {
            session = make_web_auth_session(app, (home / "signin").string(), server.trusted());
            const std::string to = std::string(SCHEME) + "://done?state=s&id_token=t";
            session->start(server.at(still_open ? "/stay" : "/script?to=" + query(to)), SCHEME,
                           [&](std::optional<std::string>, std::optional<int>) { called = true; });
            if (still_open) {
                EXPECT_TRUE(wait_until([&] {
                    GtkWindow* w = sign_in_window();
                    return w != nullptr && header_text(w).find("安全な接続") != std::string::npos;
                }));
            } else {
                EXPECT_TRUE(wait_until([&] { return called; }));
                EXPECT_TRUE(wait_until([] { return sign_in_window() == nullptr; }));
            }
            asked = std::chrono::steady_clock::now();
            shell.quit();
        });
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        EXPECT_EQ(status, 0);
        std::printf("quit took %lld ms (sign-in window %s)\n", static_cast<long long>(took.count()),
                    still_open ? "open" : "closed");
        // Every process the engine started for us has ended and been reaped.
        std::string children;
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line)) continue;
            const auto close = line.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(line.substr(close + 2));
            std::string state;
            long parent = 0;
            rest >> state >> parent;
            if (parent == ::getpid()) children += line.substr(0, close + 1) + "\n";
        }
        EXPECT_EQ(children, "");
        session.reset();
        fs::remove_all(home);
    }
}

}  // namespace
}  // namespace zentoka::shell

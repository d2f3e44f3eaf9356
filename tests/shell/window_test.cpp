// Real windows: the GTK shell with WebKit views, its page scheme, command bridge and events.
// Needs an X display (scripts/session starts Xvfb and a private D-Bus session); skips without.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gdk/gdkx.h>

#include "shell/app_config.hpp"
#include "shell/caret_blink.hpp"
#include "shell/gtk_shell.hpp"
#include "when_ready.hpp"

namespace zentoka::shell_test {
std::span<const shell::Asset> probe_pages();
}

namespace zentoka::shell {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view state_json = R"({"onboarded":false,"version":"1.2.6"})";

// Spins the main loop until `done` holds or the time is up.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool ok = true;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ok = false;
            break;
        }
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return ok;
}

void spin_for(std::chrono::milliseconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    wait_until([&] { return std::chrono::steady_clock::now() > until; }, time + 1s);
}

std::string title(WebKitWebView* view) {
    const char* text = view != nullptr ? webkit_web_view_get_title(view) : nullptr;
    return text != nullptr ? text : "";
}

// Whether any file under `dir` holds `bytes`.
bool some_file_holds(const std::string& dir, const std::string& bytes) {
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, error)) {
        if (!entry.is_regular_file(error)) continue;
        gchar* contents = nullptr;
        gsize size = 0;
        if (g_file_get_contents(entry.path().c_str(), &contents, &size, nullptr) == FALSE) continue;
        const bool found = std::string_view(contents, size).find(bytes) != std::string_view::npos;
        g_free(contents);
        if (found) return true;
    }
    return false;
}

// The test page shows the answer to its own first call in the title. Scripts a test runs wait
// for it: the answer can arrive after a quick script's own title and overwrite it.
bool own_call_answered(WebKitWebView* view) {
    return wait_until([&] { return title(view) == "state: " + std::string(state_json); });
}

void run_script(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

// Runs a script that ends in a promise and answers how it ended: "ok <JSON of the value>" or
// "refused <reason>". `tag` tells this answer from earlier ones in the title.
std::string settle(WebKitWebView* view, const std::string& promise, const std::string& tag) {
    run_script(view, "(" + promise + ").then(r => { document.title = '" + tag +
                         " ok ' + JSON.stringify(r); }, e => { document.title = '" + tag +
                         " refused ' + e; });");
    // Generous: a 64 MB body is copied several times, which takes a while on a busy machine.
    wait_until([&] { return title(view).starts_with(tag + " "); }, 120s);
    const std::string text = title(view);
    return text.starts_with(tag + " ") ? text.substr(tag.size() + 1) : "no answer: " + text;
}

// A web view that is none of the shell's windows, on the shell's own web context and with the
// same bridge script: what a stray page could do.
struct StrayView {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;

    explicit StrayView(WebKitWebContext* context) {
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        GtkShell::add_bridge_script(content);  // without the windows' message handler
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
        g_object_unref(content);
        window = gtk_offscreen_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
        gtk_widget_show_all(window);
    }
    ~StrayView() { gtk_widget_destroy(window); }

    // Loads a URI and waits for the load to end; returns the main resource's HTTP status.
    int load(const std::string& uri) {
        bool finished = false;
        const gulong id = g_signal_connect(
            view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
                if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
            }),
            &finished);
        webkit_web_view_load_uri(view, uri.c_str());
        const bool ok = wait_until([&] { return finished; });
        g_signal_handler_disconnect(view, id);
        if (!ok) return -1;
        WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
        WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
        return response ? static_cast<int>(webkit_uri_response_get_status_code(response)) : -1;
    }

    [[nodiscard]] std::string mime_type() const {
        WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
        WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
        const char* type = response ? webkit_uri_response_get_mime_type(response) : nullptr;
        return type ? type : "";
    }
};

class ShellWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: run under scripts/session";
        // One private data and cache home per test process (GLib reads them once).
        static const std::string home = [] {
            std::string dir = (std::filesystem::temp_directory_path() /
                               ("zentoka-shell-test-" + std::to_string(::getpid())))
                                  .string();
            std::filesystem::create_directories(dir);
            ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
            return dir;
        }();
        home_ = home;
    }

    // The real configuration with the test pages and an identifier of this process's own, so
    // parallel test processes do not meet as one single-instance application.
    static Config test_config() {
        static int counter = 0;
        Config config = config::app_config();
        config.identifier = "zentokashelltest" + std::to_string(::getpid()) + "n" + std::to_string(++counter);
        config.assets = shell_test::probe_pages();
        return config;
    }

    // Builds the shell, runs `body` on the main thread once it is ready, then quits.
    // Returns run()'s exit status.
    int run(Builder& builder, Config config, const std::function<void(GtkShell&)>& body) {
        auto built = builder.build(std::move(config));
        EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
        if (!built) return -1;
        bool ran = false;
        const int status = shell_test::run_when_ready(*built, [&](GtkShell& shell, App&) {
            body(shell);
            ran = true;
            shell.quit();
        });
        EXPECT_TRUE(ran);
        return status;
    }

    // A command handler that answers `state` with a fixed JSON and records every request.
    struct Recorder {
        std::mutex mutex;
        std::vector<commands::Request> requests;

        CommandHandler handler() {
            return [this](App&, commands::Request request, commands::Respond respond) {
                {
                    std::lock_guard lock(mutex);
                    requests.push_back(request);
                }
                if (request.command == "state") {
                    respond(commands::Reply::json(std::string(state_json)));
                } else {
                    respond(commands::Reply::error("unknown command"));
                }
            };
        }
        std::size_t count() {
            std::lock_guard lock(mutex);
            return requests.size();
        }
    };

    // Runs `sends` (scripts that end in a promise) one after the other in the main window of
    // a shell whose commands `recorder` answers, after the page's own call and `setup`; answers
    // how each ended (see settle()).
    std::vector<std::string> settle_in_main(Recorder& recorder, const std::string& setup,
                                            const std::vector<std::string>& sends) {
        Builder builder;
        builder.invoke_handler(recorder.handler());
        std::vector<std::string> answers;
        run(builder, test_config(), [&](GtkShell& shell) {
            WebKitWebView* main = shell.web_view("main");
            ASSERT_TRUE(wait_until([&] { return recorder.count() == 2; }) && own_call_answered(main));
            run_script(main, setup + "; 0;");  // 0: no large value goes back to the test
            int n = 0;
            for (const auto& send : sends) answers.push_back(settle(main, send, "s" + std::to_string(++n)));
        });
        return answers;
    }

    std::string home_;
};

TEST_F(ShellWindowTest, PageCallReachesHandlerAndAnswerReachesPage) {
    Recorder recorder;
    Builder builder;
    builder.invoke_handler(recorder.handler());
    const std::string expected = "state: " + std::string(state_json);
    const int status = run(builder, test_config(), [&](GtkShell& shell) {
        WebKitWebView* main = shell.web_view("main");
        WebKitWebView* quick = shell.web_view("quick");
        EXPECT_TRUE(wait_until([&] { return title(main) == expected && title(quick) == expected; }))
            << "main: " << title(main) << " quick: " << title(quick);
        EXPECT_TRUE(shell.window_visible("main"));
        EXPECT_FALSE(shell.window_visible("quick"));
    });
    EXPECT_EQ(status, 0);

    // Each window's call arrives labelled with the window it came from, as JSON with no
    // arguments; a call with JSON arguments comes as a script message, with no headers.
    ASSERT_EQ(recorder.requests.size(), 2u);
    std::vector<std::string> windows;
    for (const auto& request : recorder.requests) {
        windows.push_back(request.window);
        EXPECT_EQ(request.command, "state");
        EXPECT_EQ(request.content_type, "application/json");
        EXPECT_EQ(request.body, "{}");
        EXPECT_TRUE(request.headers.empty());
    }
    std::sort(windows.begin(), windows.end());
    EXPECT_EQ(windows, (std::vector<std::string>{"main", "quick"}));
}

TEST_F(ShellWindowTest, AnswersFromOtherThreadsAndErrorsReachThePage) {
    struct Case {
        const char* name;
        bool from_thread;
        commands::Reply reply;
        std::string title;
    };
    const Case cases[] = {
        {"error text", false, commands::Reply::error("locked"), "error: locked"},
        {"answer from a worker thread", true, commands::Reply::json("[1,2]"), "state: [1,2]"},
        {"error from a worker thread", true, commands::Reply::error("storage"), "error: storage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::thread> threads;
        Builder builder;
        builder.invoke_handler([&](App&, commands::Request, commands::Respond respond) {
            if (!c.from_thread) {
                respond(c.reply);
                return;
            }
            threads.emplace_back([respond = std::move(respond), reply = c.reply] {
                std::this_thread::sleep_for(50ms);
                respond(reply);
            });
        });
        run(builder, test_config(), [&](GtkShell& shell) {
            EXPECT_TRUE(wait_until([&] { return title(shell.web_view("main")) == c.title; }))
                << title(shell.web_view("main"));
        });
        for (auto& t : threads) t.join();
    }
}

TEST_F(ShellWindowTest, DroppedRespondStillAnswersThePage) {
    Builder builder;
    builder.invoke_handler([](App&, commands::Request, commands::Respond) {});
    run(builder, test_config(), [&](GtkShell& shell) {
        EXPECT_TRUE(wait_until([&] { return title(shell.web_view("main")).starts_with("error: "); }))
            << title(shell.web_view("main"));
    });
}

TEST_F(ShellWindowTest, PageSchemeServesDocumentWithPolicyAndRefusesUnknownPaths) {
    Recorder recorder;
    Builder builder;
    builder.invoke_handler(recorder.handler());
    run(builder, test_config(), [&](GtkShell& shell) {
        StrayView stray(shell.web_context());
        struct Case {
            std::string uri;
            int status;
        };
        const Case cases[] = {
            {"app://localhost/", 200},
            {"app://localhost/index.html", 200},
            {"app://localhost/assets/probe.js", 200},
            {"app://localhost/missing.html", 404},
            {"app://localhost/assets/", 404},
            {"app://elsewhere/index.html", 404},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.uri);
            EXPECT_EQ(stray.load(c.uri), c.status);
        }
        EXPECT_EQ(stray.load("app://localhost/assets/probe.js"), 200);
        EXPECT_EQ(stray.mime_type(), "text/javascript");
        // The document comes as HTML under the policy: the policy forbids `new Function`.
        EXPECT_EQ(stray.load("app://localhost/index.html"), 200);
        run_script(stray.view,
                   "let csp = 'no policy'; try { new Function('return 1')(); } catch (e) { csp = 'policy'; }"
                   " document.title = 'checked ' + document.contentType + ' ' + csp;");
        EXPECT_TRUE(wait_until([&] { return title(stray.view).starts_with("checked"); }))
            << title(stray.view);
        EXPECT_EQ(title(stray.view), "checked text/html policy");
        // Only the document carries it: the not-found answer runs the same check unhindered.
        EXPECT_EQ(stray.load("app://localhost/missing.html"), 404);
        run_script(stray.view,
                   "let csp = 'no policy'; try { new Function('return 1')(); } catch (e) { csp = 'policy'; }"
                   " document.title = 'checked ' + document.contentType + ' ' + csp;");
        EXPECT_TRUE(wait_until([&] { return title(stray.view).starts_with("checked"); }))
            << title(stray.view);
        EXPECT_EQ(title(stray.view), "checked text/plain no policy");
    });
}

// The pages show the same picture in element after element (the application mark on every lock
// screen, in the sidebar and the quick panel): each is served and decoded once, not once for
// every element that shows it.
TEST_F(ShellWindowTest, AnAssetShownAgainIsServedOnce) {
    Recorder recorder;
    Builder builder;
    builder.invoke_handler(recorder.handler());
    run(builder, test_config(), [&](GtkShell& shell) {
        WebKitWebView* main = shell.web_view("main");
        ASSERT_TRUE(wait_until([&] { return recorder.count() == 2; }) && own_call_answered(main));
        int served = 0;
        const gulong id = g_signal_connect(
            main, "resource-load-started",
            G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer count) {
                if (std::string_view(webkit_web_resource_get_uri(resource)).ends_with("/assets/mark.png"))
                    ++*static_cast<int*>(count);
            }),
            &served);
        // Five elements in turn, each shown until its picture is drawn and then taken away.
        EXPECT_EQ(settle(main,
                         "(async () => { for (let i = 0; i < 5; i++) {"
                         " const img = new Image(); img.src = '/assets/mark.png';"
                         " document.body.append(img); await img.decode(); img.remove(); }"
                         " return 'shown'; })()",
                         "marks"),
                  "ok \"shown\"");
        g_signal_handler_disconnect(main, id);
        EXPECT_EQ(served, 1);
    });
}

TEST_F(ShellWindowTest, RawBodiesAndHeadersArriveWhole) {
    Recorder recorder;
    Builder builder;
    builder.invoke_handler(recorder.handler());
    run(builder, test_config(), [&](GtkShell& shell) {
        WebKitWebView* main = shell.web_view("main");
        ASSERT_TRUE(wait_until([&] { return recorder.count() == 2; }) && own_call_answered(main));
        // 1 MiB of every byte value, the way an imported file or a picture travels.
        run_script(main,
                   "const bytes = new Uint8Array(1 << 20); for (let i = 0; i < bytes.length; i++) bytes[i] = "
                   "i % 256;"
                   " window.__zentoka.invoke('import_file', bytes, {headers: {'X-Import-Password': "
                   "encodeURIComponent('pässword')}}).then(() => { document.title = 'sent'; },"
                   " e => { document.title = 'sent ' + e; });"
                   " window.__zentoka.invoke('add_manual', {input: {issuer: 'Ä', accountName: 'a'}});"
                   // A literal escape in a password comes as its own encoding, decoded once later.
                   " window.__zentoka.invoke('import_file', new Uint8Array([1]), {headers: "
                   "{'x-import-password': encodeURIComponent('100%41')}});");
        EXPECT_TRUE(wait_until([&] { return recorder.count() == 5; }));
        EXPECT_TRUE(wait_until([&] { return title(main).starts_with("sent"); }));
    });
    ASSERT_EQ(recorder.requests.size(), 5u);
    const commands::Request* raw = nullptr;
    const commands::Request* json = nullptr;
    const commands::Request* escaped = nullptr;
    for (const auto& request : recorder.requests) {
        if (request.command == "import_file") (request.body.size() == 1 ? escaped : raw) = &request;
        if (request.command == "add_manual") json = &request;
    }
    ASSERT_NE(escaped, nullptr);
    EXPECT_EQ(escaped->headers.at("x-import-password"), "100%2541");
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->window, "main");
    EXPECT_EQ(raw->content_type, "application/octet-stream");
    ASSERT_EQ(raw->body.size(), 1u << 20);
    bool every_byte_right = true;
    for (std::size_t i = 0; i < raw->body.size(); ++i) {
        every_byte_right = every_byte_right && static_cast<unsigned char>(raw->body[i]) == i % 256;
    }
    EXPECT_TRUE(every_byte_right);
    ASSERT_TRUE(raw->headers.contains("x-import-password"));
    EXPECT_EQ(raw->headers.at("x-import-password"), "p%C3%A4ssword");

    ASSERT_NE(json, nullptr);
    EXPECT_EQ(json->content_type, "application/json");
    EXPECT_EQ(json->body, R"({"input":{"issuer":"Ä","accountName":"a"}})");
}

TEST_F(ShellWindowTest, BlobFileAndArrayBufferBodiesArriveAsBytes) {
    Recorder recorder;
    const auto answers = settle_in_main(
        recorder, "window.bytes = new Uint8Array([0, 1, 2, 128, 254, 255])",
        {
            "window.__zentoka.invoke('scan_image', new Blob([bytes]))",
            "window.__zentoka.invoke('import_file', new File([bytes], 'export.bin'))",
            "window.__zentoka.invoke('set_icon', bytes.buffer)",
            // The page's own fetch, as the pages' command client sends pictures and files.
            "fetch('ipc://localhost/scan_image', {method: 'POST', body: new File([bytes], 'qr.png', "
            "{type: 'image/png'})}).then(r => r.status)",
        });
    EXPECT_EQ(answers, (std::vector<std::string>{"refused unknown command", "refused unknown command",
                                                 "refused unknown command", "ok 400"}));
    ASSERT_EQ(recorder.requests.size(), 6u);
    const std::string bytes("\x00\x01\x02\x80\xfe\xff", 6);
    for (std::size_t i = 2; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recorder.requests[i].body, bytes);
        EXPECT_EQ(recorder.requests[i].content_type, "application/octet-stream");
    }
    // The file's own type goes with its bytes when the page names none.
    EXPECT_EQ(recorder.requests[5].headers.at("content-type"), "image/png");
}

TEST_F(ShellWindowTest, OversizeAndUnmarkedBodiesAreRefusedUnread) {
    // An XMLHttpRequest does not pass through the bridge script's fetch.
    const auto xhr = [](const std::string& mark, const std::string& body) {
        return "new Promise(done => { const r = new XMLHttpRequest(); r.open('POST', "
               "'ipc://localhost/import_file'); " +
               mark +
               " r.onload = () => done(r.status + ' ' + r.responseText); r.onerror = () => done('error');"
               " r.send(" +
               body + "); })";
    };
    const std::string marked = "r.setRequestHeader('x-zentoka-body', 'bytes');";
    Recorder recorder;
    const auto answers = settle_in_main(
        recorder, "window.over = new Uint8Array(64 * 1024 * 1024 + 1)",
        {
            // Over the limit: answered by the bridge script without reading or sending.
            "window.__zentoka.invoke('import_file', new Blob([over]))",
            "fetch('ipc://localhost/import_file', {method: 'POST', body: over}).then(r => r.status)",
            // A body the bridge script did not make plain is not read, a Blob least of all.
            xhr("", "new Blob([new Uint8Array([1, 2, 3])])"),
            xhr("", "'{}'"),
            // A marked body over the limit: the shell stops reading at the limit.
            xhr(marked, "over"),
            // The window still answers.
            "window.__zentoka.invoke('state')",
        });
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "refused the request is too large",
                           "ok 413",
                           "ok \"400 the request did not come through the bridge\"",
                           "ok \"400 the request did not come through the bridge\"",
                           "ok \"413 the request is too large\"",
                           "ok " + std::string(state_json),
                       }));
    // None of them reached a command.
    EXPECT_EQ(recorder.requests.size(), 3u);
}

TEST_F(ShellWindowTest, ScriptMessagesAreCheckedAsRequestsAre) {
    Recorder recorder;
    const auto answers = settle_in_main(
        recorder, "window.send = m => window.webkit.messageHandlers.zentoka.postMessage(m)",
        {
            "send('state')",
            "send(['state'])",
            "send(['state', {}])",
            "send(['plugin:window|hide', '{}'])",
            "send(['st\\u0001ate', '{}'])",
            "send(['state', '{\"issuer\":\"Ä\"}'])",
            // The bridge script sends none over the limit; the shell refuses it unread as well.
            "send(['add_manual', 'x'.repeat(64 * 1024 * 1024 + 1)])",
            "window.__zentoka.invoke('add_manual', {input: 'x'.repeat(64 * 1024 * 1024)})",
        });
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "refused Error: the call is not a command",
                           "refused Error: the call is not a command",
                           "refused Error: the call is not a command",
                           "refused Error: unknown command: plugin:window|hide",
                           "refused Error: unknown command",
                           // The handler answers the result's JSON text.
                           R"(ok "{\"onboarded\":false,\"version\":\"1.2.6\"}")",
                           "refused Error: the request is too large",
                           "refused the request is too large",
                       }));
    // Only the well-formed call reached a command, from the window it came in on.
    ASSERT_EQ(recorder.requests.size(), 3u);
    EXPECT_EQ(recorder.requests[2].window, "main");
    EXPECT_EQ(recorder.requests[2].command, "state");
    EXPECT_EQ(recorder.requests[2].content_type, "application/json");
    EXPECT_EQ(recorder.requests[2].body, R"({"issuer":"Ä"})");
}

TEST_F(ShellWindowTest, PlatformArgumentsAreShortAndFailuresEchoNoLongOrBrokenNames) {
    Recorder recorder;
    const auto answers = settle_in_main(
        recorder, "",
        {
            "window.__zentoka.listen('vault-changed', () => {})",
            // Padding past a few hundred bytes, or deep nesting, is refused before parsing.
            "window.__zentoka.invoke('plugin:event|listen', {event: 'vault-changed', pad: 'x'.repeat(300)})",
            "window.__zentoka.invoke('plugin:event|listen', JSON.parse('['.repeat(5000) + ']'.repeat(5000)))",
            "window.__zentoka.invoke('plugin:' + 'x'.repeat(57))",
            "window.__zentoka.invoke('plugin:' + 'x'.repeat(58))",
            "fetch('ipc://localhost/plugin:%FF%FE', {method: 'POST'}).then(r => r.text())",
        });
    EXPECT_EQ(answers, (std::vector<std::string>{
                           "ok 1",
                           "refused the request is too large",
                           "refused the request is too large",
                           "refused not permitted: plugin:" + std::string(57, 'x'),
                           "refused not permitted",
                           "ok \"not permitted\"",
                       }));
}

TEST_F(ShellWindowTest, BridgeRefusesPagesOutsideTheWindows) {
    Recorder recorder;
    Builder builder;
    builder.invoke_handler(recorder.handler());
    run(builder, test_config(), [&](GtkShell& shell) {
        ASSERT_TRUE(wait_until([&] { return recorder.count() == 2; }));
        StrayView stray(shell.web_context());
        EXPECT_EQ(stray.load("app://localhost/index.html"), 200);
        EXPECT_TRUE(wait_until([&] {
            return title(stray.view).starts_with("error: ") || title(stray.view).starts_with("state: ");
        })) << title(stray.view);
        EXPECT_EQ(title(stray.view), "error: forbidden");
        spin_for(200ms);
    });
    // The handler never saw the stray page's call.
    EXPECT_EQ(recorder.requests.size(), 2u);
}

TEST_F(ShellWindowTest, EventsReachOneWindowOrAll) {
    Recorder recorder;
    Builder builder;
    builder.invoke_handler(recorder.handler());
    run(builder, test_config(), [&](GtkShell& shell) {
        WebKitWebView* main = shell.web_view("main");
        WebKitWebView* quick = shell.web_view("quick");
        ASSERT_TRUE(wait_until(
            [&] { return title(main).starts_with("state") && title(quick).starts_with("state"); }));
        const std::string listen =
            "window.__zentoka.listen('test-event', e => { document.title = 'event ' + e.event + ' ' + "
            "JSON.stringify(e.payload); }).then(() => { document.title = 'listening'; });";
        run_script(main, listen);
        run_script(quick, listen);
        ASSERT_TRUE(wait_until([&] { return title(main) == "listening" && title(quick) == "listening"; }));

        shell.emit("test-event", R"({"n":1})", "quick");
        EXPECT_TRUE(wait_until([&] { return title(quick) == R"(event test-event {"n":1})"; }))
            << title(quick);
        spin_for(200ms);
        EXPECT_EQ(title(main), "listening");

        // From another thread, to every window.
        std::thread([&] { shell.emit("test-event", "true"); }).join();
        EXPECT_TRUE(wait_until([&] {
            return title(main) == "event test-event true" && title(quick) == "event test-event true";
        })) << title(main)
            << " / " << title(quick);

        // An event nobody listens to reaches no page.
        shell.emit("other-event", "null");
        spin_for(200ms);
        EXPECT_EQ(title(main), "event test-event true");
    });
}

TEST_F(ShellWindowTest, PlatformCommandsOnlyThePermittedOnesForTheCallingWindow) {
    Recorder recorder;
    Builder builder;
    builder.invoke_handler(recorder.handler());
    run(builder, test_config(), [&](GtkShell& shell) {
        WebKitWebView* main = shell.web_view("main");
        ASSERT_TRUE(wait_until([&] { return recorder.count() == 2; }) && own_call_answered(main));
        int calls = 0;
        // Runs one bridge call in the page and returns how it ended, read from the title.
        const auto call = [&](const std::string& invocation) {
            return settle(main, invocation, "r" + std::to_string(++calls));
        };
        EXPECT_EQ(call("window.__zentoka.invoke('plugin:window|close')"),
                  "refused not permitted: plugin:window|close");
        EXPECT_EQ(call("window.__zentoka.invoke('plugin:window|set_position', {x: 0, y: 0})"),
                  "refused not permitted: plugin:window|set_position");
        EXPECT_EQ(call("window.__zentoka.invoke('plugin:event|listen', {event: 'bad name!'})"),
                  "refused invalid event name");
        EXPECT_EQ(call("window.__zentoka.window.toggleMaximize()"), "ok null");
        EXPECT_TRUE(shell.window_visible("main"));
        EXPECT_EQ(call("window.__zentoka.window.hide()"), "ok null");
        EXPECT_FALSE(shell.window_visible("main"));
        EXPECT_FALSE(shell.window_visible("quick"));
    });
    // Platform commands never reach the application's handler.
    EXPECT_EQ(recorder.requests.size(), 2u);
}

TEST_F(ShellWindowTest, NavigationAwayAndNewWindowsAreRefused) {
    Recorder recorder;
    Builder builder;
    builder.invoke_handler(recorder.handler());
    run(builder, test_config(), [&](GtkShell& shell) {
        WebKitWebView* main = shell.web_view("main");
        ASSERT_TRUE(wait_until([&] { return title(main).starts_with("state"); }));
        const guint before = g_list_length(gtk_window_list_toplevels());
        run_script(main,
                   "window.open('app://localhost/index.html'); location.href = 'https://example.com/';");
        spin_for(500ms);
        EXPECT_EQ(std::string(webkit_web_view_get_uri(main)), "app://localhost/index.html");
        EXPECT_EQ(g_list_length(gtk_window_list_toplevels()), before);
    });
}

TEST_F(ShellWindowTest, SetupRunsAfterWindowsAndCloseCanBePrevented) {
    std::vector<std::string> log;
    Recorder recorder;
    Builder builder;
    builder.invoke_handler(recorder.handler());
    builder.setup([&](App& app) -> std::expected<void, std::string> {
        auto& shell = dynamic_cast<GtkShell&>(app);
        log.push_back(std::string("setup main=") + (shell.web_view("main") ? "yes" : "no") +
                      " quick=" + (shell.web_view("quick") ? "yes" : "no"));
        return {};
    });
    builder.on_window_event([&](App& app, std::string_view label, WindowEvent event, bool& prevent) {
        if (event != WindowEvent::CloseRequested) return;
        log.push_back("close " + std::string(label));
        prevent = true;
        app.hide_window(label);
    });
    run(builder, test_config(), [&](GtkShell& shell) {
        log.push_back("ready");
        gtk_window_close(shell.gtk_window("main"));
        spin_for(100ms);
        EXPECT_NE(shell.web_view("main"), nullptr);
        EXPECT_FALSE(shell.window_visible("main"));
        shell.show_window("main");
        shell.focus_window("main");
        EXPECT_TRUE(shell.window_visible("main"));

        std::atomic<bool> on_main{false};
        std::thread([&] { shell.run_on_main([&] { on_main = true; }); }).join();
        EXPECT_TRUE(wait_until([&] { return on_main.load(); }));
    });
    EXPECT_EQ(log, (std::vector<std::string>{"setup main=yes quick=yes", "ready", "close main"}));
}

TEST_F(ShellWindowTest, PageStorageOutlivesARun) {
    Config first = test_config();
    const std::string identifier = first.identifier;
    {
        Recorder recorder;
        Builder builder;
        builder.invoke_handler(recorder.handler());
        run(builder, std::move(first), [&](GtkShell& shell) {
            WebKitWebView* main = shell.web_view("main");
            ASSERT_TRUE(wait_until([&] { return title(main).starts_with("state"); }));
            run_script(main, "localStorage.setItem('order', 'b,a'); document.title = 'stored';");
            EXPECT_TRUE(wait_until([&] { return title(main) == "stored"; }));
            // The engine writes the page's storage to disk a moment later, from another process;
            // the run ends once it is there (as it is long before anyone quits in real use).
            const std::string value("b\0,\0a\0", 6);  // as stored: UTF-16
            EXPECT_TRUE(wait_until([&] { return some_file_holds(home_ + "/data/" + identifier, value); }));
        });
    }
    Config second = test_config();
    second.identifier = identifier;
    Recorder recorder;
    Builder builder;
    builder.invoke_handler(recorder.handler());
    run(builder, std::move(second), [&](GtkShell& shell) {
        WebKitWebView* main = shell.web_view("main");
        ASSERT_TRUE(wait_until([&] { return title(main).starts_with("state"); }));
        run_script(main, "document.title = 'order ' + localStorage.getItem('order');");
        EXPECT_TRUE(wait_until([&] { return title(main).starts_with("order "); }));
        EXPECT_EQ(title(main), "order b,a");
    });
    EXPECT_TRUE(std::filesystem::exists(home_ + "/data/" + identifier + "/webkit"));
}

TEST_F(ShellWindowTest, WindowsTakeTheirConfiguredSettings) {
    Recorder recorder;
    Builder builder;
    builder.invoke_handler(recorder.handler());
    run(builder, test_config(), [&](GtkShell& shell) {
        GtkWindow* main = shell.gtk_window("main");
        GtkWindow* quick = shell.gtk_window("quick");
        ASSERT_NE(main, nullptr);
        ASSERT_NE(quick, nullptr);
        const auto size = [](GtkWindow* window) {
            int width = 0;
            int height = 0;
            gtk_window_get_size(window, &width, &height);
            return std::pair{width, height};
        };
        EXPECT_EQ(std::string(gtk_window_get_title(main)), "Zentoka");
        EXPECT_EQ(std::string(gtk_window_get_title(quick)), "Zentoka Quick Access");
        EXPECT_EQ(size(main), (std::pair{1120, 720}));
        EXPECT_TRUE(gtk_window_get_resizable(main));
        EXPECT_TRUE(gtk_window_get_decorated(main));
        EXPECT_FALSE(gtk_window_get_skip_taskbar_hint(main));
        EXPECT_FALSE(gtk_window_get_resizable(quick));
        EXPECT_FALSE(gtk_window_get_decorated(quick));
        EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(quick));
        EXPECT_NE(gtk_window_get_icon(main), nullptr);

        // The main window does not go below its minimum size.
        gtk_window_resize(main, 500, 300);
        spin_for(300ms);
        const auto [width, height] = size(main);
        EXPECT_GE(width, 860);
        EXPECT_GE(height, 520);

        shell.show_window("quick");
        EXPECT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(quick)); }));
        spin_for(200ms);
        EXPECT_EQ(size(quick), (std::pair{420, 640}));
        shell.hide_window("quick");
        EXPECT_FALSE(shell.window_visible("quick"));
    });
}

// Whether the window manager holds the window inside a frame of its own.
bool in_a_frame(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, GDK_WINDOW_XID(gdk), &root, &parent, &children, &count) == 0) return false;
    if (children != nullptr) XFree(children);
    return parent != root;
}

// Where the frame the window manager put around the window is on the screen, or -1,-1.
std::pair<int, int> frame_origin(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    Display* display = GDK_WINDOW_XDISPLAY(gdk);
    ::Window at = GDK_WINDOW_XID(gdk);
    for (;;) {
        ::Window root = 0;
        ::Window parent = 0;
        ::Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, at, &root, &parent, &children, &count) == 0) return {-1, -1};
        if (children != nullptr) XFree(children);
        if (parent == root) break;
        at = parent;
    }
    ::Window root = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    unsigned border = 0;
    unsigned depth = 0;
    if (at == GDK_WINDOW_XID(gdk) ||
        XGetGeometry(display, at, &root, &x, &y, &width, &height, &border, &depth) == 0) {
        return {-1, -1};
    }
    return {x, y};
}

// The caret blinks with the desktop's timing for gtk-cursor-blink-timeout seconds after input.
// Then it is told not to blink (the engine shows it at its next blink) and, a blink later, gets
// one blink in G_MAXINT milliseconds, which the engine does not repaint. A desktop that wants a
// steady caret gets the long blink from the start (the engine would repaint a caret that does not
// blink at every frame).
TEST_F(ShellWindowTest, TheCaretBlinksAfterInputThenStaysShown) {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkSettings* settings = gtk_settings_get_default();
    const auto timing = [&] {
        gboolean blinks = FALSE;
        int time = 0;
        g_object_get(settings, "gtk-cursor-blink", &blinks, "gtk-cursor-blink-time", &time, nullptr);
        return std::pair{blinks != FALSE, time};
    };
    using State = CaretBlink::State;
    constexpr std::pair steady{true, G_MAXINT};
    constexpr std::pair blinking{true, 200};
    constexpr std::pair showing{false, 200};

    g_object_set(settings, "gtk-cursor-blink", FALSE, "gtk-cursor-blink-time", 1200, nullptr);
    {
        CaretBlink caret(settings);
        EXPECT_EQ(caret.state(), State::Steady);
        EXPECT_EQ(timing(), steady);
        caret.woke();
        EXPECT_EQ(caret.state(), State::Steady);
        EXPECT_EQ(timing(), steady);
    }
    // Gone, it leaves the desktop's timing.
    EXPECT_EQ(timing(), (std::pair{false, 1200}));

    g_object_set(settings, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-time", 200, "gtk-cursor-blink-timeout",
                 1, nullptr);
    {
        CaretBlink caret(settings);
        EXPECT_EQ(caret.state(), State::Blinking);
        EXPECT_EQ(timing(), blinking);
        ASSERT_TRUE(wait_until([&] { return caret.state() == State::Showing; }));
        EXPECT_EQ(timing(), showing);
        // Input while it is being shown: blinking again at once.
        caret.woke();
        EXPECT_EQ(caret.state(), State::Blinking);
        EXPECT_EQ(timing(), blinking);
        ASSERT_TRUE(wait_until([&] { return caret.state() == State::Steady; }));
        EXPECT_EQ(timing(), steady);
        caret.woke();
        EXPECT_EQ(caret.state(), State::Blinking);
        EXPECT_EQ(timing(), blinking);
        ASSERT_TRUE(wait_until([&] { return caret.state() == State::Steady; }));
    }
    EXPECT_EQ(timing(), blinking);

    // The shell keeps one for its windows, and a key press in a window wakes it.
    Recorder recorder;
    Builder builder;
    builder.invoke_handler(recorder.handler());
    run(builder, test_config(), [&](GtkShell& shell) {
        ASSERT_TRUE(wait_until([&] { return timing() == steady; }));
        GdkEvent* press = gdk_event_new(GDK_KEY_PRESS);
        press->key.window =
            GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(shell.gtk_window("main")))));
        press->key.keyval = GDK_KEY_Shift_L;
        gboolean handled = FALSE;
        g_signal_emit_by_name(shell.web_view("main"), "key-press-event", press, &handled);
        gdk_event_free(press);
        EXPECT_EQ(timing(), blinking);
    });
}

// Hidden for a screen capture and shown again, main comes back where the user left it. The
// fault shows only where a window manager places windows: the run_window_position test runs
// this under one.
TEST_F(ShellWindowTest, MainComesBackWhereItWasAfterAHide) {
    if (std::getenv("ZENTOKA_WINDOW_MANAGER") == nullptr) {
        GTEST_SKIP() << "needs a window manager (ctest: run_window_position)";
    }
    Builder builder;
    const int status = run(builder, test_config(), [&](GtkShell& shell) {
        GtkWindow* main = shell.gtk_window("main");
        // Where the window really is on the screen (its frame's origin where it has one).
        const auto position = [main] {
            int x = -1;
            int y = -1;
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main));
            if (gdk != nullptr && gtk_widget_get_mapped(GTK_WIDGET(main))) gdk_window_get_origin(gdk, &x, &y);
            return std::pair{x, y};
        };
        ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(main)); }));
        // A user moves a window the manager has framed. Moved before that, the window would be
        // placed by the manager's own rules once it gets to it, after the place was read.
        ASSERT_TRUE(wait_until([&] { return in_a_frame(main); }, 30s));
        // Moved by the user (through the window manager), not by the program: the manager
        // puts the frame where it was asked to.
        const std::string move = "xdotool windowmove " +
                                 std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(main)))) +
                                 " 150 60";
        ASSERT_EQ(std::system(move.c_str()), 0);
        ASSERT_TRUE(wait_until(
            [&] {
                return frame_origin(main) == std::pair{150, 60};
            },
            30s))
            << frame_origin(main).first << "," << frame_origin(main).second;
        const std::pair<int, int> moved = position();
        for (int round = 0; round < 2; ++round) {
            shell.hide_window("main");
            ASSERT_TRUE(wait_until([&] { return !gtk_widget_get_mapped(GTK_WIDGET(main)); }));
            // A hidden window is hidden once the window manager has let it go (taken it out of
            // its frame); a show racing that hand-over is placed by the manager's own rules.
            ASSERT_TRUE(wait_until([&] { return !in_a_frame(main); }, 30s));
            shell.show_window("main");
            shell.focus_window("main");
            ASSERT_TRUE(wait_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(main)); }));
            EXPECT_TRUE(wait_until([&] { return position() == moved; }, 30s))
                << position().first << "," << position().second << " not " << moved.first << ","
                << moved.second;
        }
    });
    EXPECT_EQ(status, 0);
}

// A delayed job is a timer of the main loop: it runs there once its delay has passed, and a
// job still waiting when the shell goes never runs.
TEST_F(ShellWindowTest, ADelayedJobRunsOnTheMainLoopAndNeverAfterTheShell) {
    const auto main_thread = std::this_thread::get_id();
    bool ran = false;
    bool gone = false;
    bool late = false;
    auto waiting = std::make_shared<int>(0);
    Builder builder;
    const int status = run(builder, test_config(), [&](GtkShell& shell) {
        const auto asked = std::chrono::steady_clock::now();
        std::chrono::steady_clock::duration waited{};
        std::thread::id on;
        shell.run_on_main_after(50ms, [&] {
            waited = std::chrono::steady_clock::now() - asked;
            on = std::this_thread::get_id();
            ran = true;
        });
        ASSERT_TRUE(wait_until([&] { return ran; }));
        EXPECT_GE(waited, 50ms);
        EXPECT_EQ(on, main_thread);
        // Asked for as the shell ends: it fires after the shell has gone, unless ending the
        // shell takes longer than the delay (then it ran while the shell was still there, as it
        // should, and says so).
        shell.run_on_main_after(1s, [&, held = waiting] { late = gone; });
    });
    gone = true;
    EXPECT_EQ(status, 0);
    // The timer's job is let go once its source has fired: the shell was gone by then, and the
    // job did nothing.
    const std::weak_ptr<int> job = waiting;
    waiting.reset();
    ASSERT_TRUE(wait_until([&] { return job.expired(); }));
    EXPECT_FALSE(late);
}

TEST_F(ShellWindowTest, FailedSetupEndsTheRunWithAnError) {
    Builder builder;
    builder.setup([](App&) -> std::expected<void, std::string> { return std::unexpected("no database"); });
    bool ready = false;
    auto built = builder.build(test_config());
    ASSERT_TRUE(built.has_value());
    const int status =
        (*built)->run([&](App&, RunEvent event) { ready = ready || event == RunEvent::Ready; });
    EXPECT_NE(status, 0);
    EXPECT_FALSE(ready);
}

}  // namespace
}  // namespace zentoka::shell

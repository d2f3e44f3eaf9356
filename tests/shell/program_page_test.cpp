// The real pages in the real shell with the real core: the page asks for `state` through the
// ipc bridge, the core answers, and the page shows what the answer says (onboarding on a
// fresh vault). A screenshot of the window is kept as a test artifact.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "commands/dispatch.hpp"
#include "core.hpp"
#include "page_support.hpp"
#include "shell/app_config.hpp"
#include "shell/gtk_shell.hpp"

namespace zentoka::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using zentoka::shell_test::wait_until;

// The page's visible text, read through the web view.
std::string page_text(WebKitWebView* view) {
    return zentoka::shell_test::evaluate(view, "document.body ? document.body.innerText : ''");
}

// The value of a script in the page, as text.
std::string page_text_of(WebKitWebView* view, const char* script) {
    return zentoka::shell_test::evaluate(view, script);
}

void save_snapshot(WebKitWebView* view, const fs::path& file) {
    bool finished = false;
    struct Out {
        const fs::path* file;
        bool* finished;
    } out{&file, &finished};
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer user) {
            auto* o = static_cast<Out*>(user);
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
            if (surface != nullptr) {
                cairo_surface_write_to_png(surface, o->file->c_str());
                cairo_surface_destroy(surface);
            }
            *o->finished = true;
        },
        &out);
    wait_until([&] { return finished; }, 10s);
}

// The real program's shell, core and pages in this process, on a fresh HOME of its own.
struct ProgramInProcess {
    fs::path home;
    std::shared_ptr<Core> core;
    std::unique_ptr<App> app;
    GtkShell* shell = nullptr;

    explicit ProgramInProcess(const std::string& name) {
        home = fs::temp_directory_path() / ("zentoka-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(home);
        fs::create_directories(home);
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        Builder builder;
        builder.setup([this](App& host) -> std::expected<void, std::string> {
            auto made = setup(host, [this](std::shared_ptr<Core> ready) { core = std::move(ready); });
            if (!made) return std::unexpected(made.error());
            return {};
        });
        builder.invoke_handler([this](App& host, commands::Request request, commands::Respond respond) {
            commands::handle(core, host, std::move(request), std::move(respond));
        });
        Config config = config::app_config();
        // An identifier of this process's own keeps parallel runs from meeting as one
        // application; the data directory still comes from XDG_DATA_HOME and the program's name.
        config.identifier = "zentoka" + name + std::to_string(::getpid());
        auto built = builder.build(std::move(config));
        if (!built) {
            ADD_FAILURE() << built.error();
            return;
        }
        app = std::move(*built);
        shell = dynamic_cast<GtkShell*>(app.get());
    }
    ~ProgramInProcess() {
        app.reset();
        fs::remove_all(home);
    }
};

// The engine's web processes running under this process.
int web_processes() {
    int count = 0;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        const auto close = stat.rfind(')');
        if (close == std::string::npos || stat.find("(WebKitWebProces") == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        std::string ppid;
        rest >> state >> ppid;
        count += ppid == self && state != "Z" ? 1 : 0;
    }
    return count;
}

TEST(ProgramPage, TheStateAnswerReachesTheRealPage) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: run under scripts/session";
    ProgramInProcess program("programpage");
    ASSERT_NE(program.shell, nullptr);
    GtkShell* shell = program.shell;
    const fs::path home = program.home;

    std::string text;
    const int status = program.app->run([&](App&, RunEvent event) {
        if (event != RunEvent::Ready) return;
        shell->run_on_main([&] {
            WebKitWebView* main = shell->web_view("main");
            wait_until([&] {
                text = page_text(main);
                return text.find("Zentoka へようこそ") != std::string::npos;
            });
            // Let the entrance animation finish before the picture.
            const auto settle = std::chrono::steady_clock::now() + 2s;
            wait_until([&] { return std::chrono::steady_clock::now() > settle; }, 3s);
            const fs::path shots = fs::path(ZENTOKA_ARTIFACTS);
            fs::create_directories(shots);
            save_snapshot(main, shots / "main-onboarding.png");
            shell->quit();
        });
    });
    EXPECT_EQ(status, 0);
    EXPECT_NE(text.find("Zentoka へようこそ"), std::string::npos) << "page text: " << text;
    EXPECT_TRUE(fs::exists(home / "data" / "morveltazentokamac" / "zentoka.sqlite3"));
}

// Both windows' pages run in one web process, and a page whose window is hidden is told so
// (the pages stop their clocks and refreshes on it), and told again when its window shows.
TEST(ProgramPage, BothWindowsShareOneWebProcessAndAHiddenWindowsPageIsHidden) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: run under scripts/session";
    ProgramInProcess program("resident");
    ASSERT_NE(program.shell, nullptr);
    GtkShell* shell = program.shell;
    int processes = -1;
    std::string quick_at_start;
    std::string quick_shown;
    std::string quick_hidden_again;
    std::string main_state;
    const auto visibility = [](WebKitWebView* view) { return page_text_of(view, "document.visibilityState"); };
    const int status = program.app->run([&](App& app, RunEvent event) {
        if (event != RunEvent::Ready) return;
        shell->run_on_main([&] {
            WebKitWebView* main = shell->web_view("main");
            WebKitWebView* quick = shell->web_view("quick");
            const auto loaded = [](WebKitWebView* view) {
                return page_text_of(view, "String(document.readyState === 'complete' && !!document.body)") == "true";
            };
            wait_until([&] { return loaded(main) && loaded(quick); });
            processes = web_processes();
            main_state = visibility(main);
            quick_at_start = visibility(quick);
            app.show_window("quick");
            wait_until([&] { return visibility(quick) == "visible"; }, 10s);
            quick_shown = visibility(quick);
            app.hide_window("quick");
            wait_until([&] { return visibility(quick) == "hidden"; }, 10s);
            quick_hidden_again = visibility(quick);
            shell->quit();
        });
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(processes, 1) << "web processes for the two windows";
    EXPECT_EQ(main_state, "visible");
    EXPECT_EQ(quick_at_start, "hidden");
    EXPECT_EQ(quick_shown, "visible");
    EXPECT_EQ(quick_hidden_again, "hidden");
}

}  // namespace
}  // namespace zentoka::shell

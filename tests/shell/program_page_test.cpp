// The real pages in the real shell with the real core: the page asks for `state` through the
// ipc bridge, the core answers, and the page shows what the answer says (onboarding on a
// fresh vault). A screenshot of the window is kept as a test artifact.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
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

TEST(ProgramPage, TheStateAnswerReachesTheRealPage) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: run under scripts/session";
    const fs::path home = fs::temp_directory_path() / ("zentoka-program-page-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);

    std::shared_ptr<Core> core;
    Builder builder;
    builder.setup([&core](App& app) -> std::expected<void, std::string> {
        auto made = setup(app, [&core](std::shared_ptr<Core> ready) { core = std::move(ready); });
        if (!made) return std::unexpected(made.error());
        return {};
    });
    builder.invoke_handler([&core](App& app, commands::Request request, commands::Respond respond) {
        commands::handle(core, app, std::move(request), std::move(respond));
    });
    Config config = config::app_config();
    // An identifier of this process's own keeps parallel runs from meeting as one application;
    // the data directory still comes from XDG_DATA_HOME and the program's own name.
    config.identifier = "zentokaprogrampage" + std::to_string(::getpid());
    auto built = builder.build(std::move(config));
    ASSERT_TRUE(built.has_value()) << built.error();
    auto* shell = dynamic_cast<GtkShell*>(built->get());
    ASSERT_NE(shell, nullptr);

    std::string text;
    const int status = (*built)->run([&](App&, RunEvent event) {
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
    fs::remove_all(home);
}

}  // namespace
}  // namespace zentoka::shell

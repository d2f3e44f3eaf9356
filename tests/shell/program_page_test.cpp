// The real pages in the real shell with the real core: the page asks for `state` through the
// ipc bridge, the core answers, and the page shows what the answer says (onboarding on a
// fresh vault). A screenshot of the window is kept as a test artifact.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <algorithm>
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

// Where no compositing manager runs (as on this display), the quick window cannot be see-through:
// the part around the panel must not show as a pale box. A screenshot is kept as an artifact.
TEST(ProgramPage, QuickWindowShowsNoPaleBoxWithoutACompositor) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: run under scripts/session";
    gtk_init(nullptr, nullptr);
    if (gdk_screen_is_composited(gdk_screen_get_default())) GTEST_SKIP() << "a compositor runs here";
    const fs::path home = fs::temp_directory_path() / ("zentoka-quick-box-" + std::to_string(::getpid()));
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
    config.identifier = "zentokaquickbox" + std::to_string(::getpid());
    auto built = builder.build(std::move(config));
    ASSERT_TRUE(built.has_value()) << built.error();
    auto* shell = dynamic_cast<GtkShell*>(built->get());
    ASSERT_NE(shell, nullptr);

    // The brightest of the window's four corners, as the X server shows them.
    const auto brightest_corner = [](GtkWidget* window) {
        GdkWindow* gdk = gtk_widget_get_window(window);
        if (gdk == nullptr || !gtk_widget_get_mapped(window)) return 255;
        const int w = gdk_window_get_width(gdk);
        const int h = gdk_window_get_height(gdk);
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, w, h);
        if (shot == nullptr) return 255;
        const guchar* pixels = gdk_pixbuf_get_pixels(shot);
        const int stride = gdk_pixbuf_get_rowstride(shot);
        const int channels = gdk_pixbuf_get_n_channels(shot);
        int brightest = 0;
        for (auto [x, y] :
             {std::pair{2, 2}, std::pair{w - 3, 2}, std::pair{2, h - 3}, std::pair{w - 3, h - 3}}) {
            const guchar* p = pixels + y * stride + x * channels;
            brightest = std::max({brightest, int(p[0]), int(p[1]), int(p[2])});
        }
        g_object_unref(shot);
        return brightest;
    };
    int corner = 255;
    bool painted = false;
    const int status = (*built)->run([&](App& app, RunEvent event) {
        if (event != RunEvent::Ready) return;
        shell->run_on_main([&] {
            GtkWidget* quick = GTK_WIDGET(shell->gtk_window("quick"));
            WebKitWebView* view = shell->web_view("quick");
            wait_until([&] {
                return zentoka::shell_test::evaluate(view, "String(document.readyState === 'complete')") ==
                       "true";
            });
            app.show_window("quick");
            app.emit("quick-opened", "null", "quick");
            // Until anything has drawn, the X server shows the window black; the toolkit's own
            // background may show for a moment before the web view's first frame.
            painted = wait_until([&] { return (corner = brightest_corner(quick)) > 0; }, 15s);
            wait_until([&] { return (corner = brightest_corner(quick)) < 0x40; }, 15s);
            const fs::path shots = fs::path(ZENTOKA_ARTIFACTS);
            fs::create_directories(shots);
            if (GdkWindow* gdk = gtk_widget_get_window(quick)) {
                GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk),
                                                             gdk_window_get_height(gdk));
                if (shot != nullptr) {
                    gdk_pixbuf_save(shot, (shots / "quick-no-compositor.png").c_str(), "png", nullptr,
                                    nullptr);
                    g_object_unref(shot);
                }
            }
            shell->quit();
        });
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(painted) << "the quick window never drew";
    EXPECT_LT(corner, 0x40) << "the quick window shows a pale box around the panel";
    fs::remove_all(home);
}

}  // namespace
}  // namespace zentoka::shell

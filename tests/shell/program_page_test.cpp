// The real pages in the real shell with the real core: the page asks for `state` through the
// ipc bridge, the core answers, and the page shows what the answer says (onboarding on a
// fresh vault). A screenshot of the window is kept as a test artifact.

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "program_support.hpp"
#include "quick.hpp"

namespace zentoka::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using zentoka::shell_test::wait_until;

// The page's visible text, read through the web view.
std::string page_text(WebKitWebView* view) {
    return zentoka::shell_test::evaluate(view, "document.body ? document.body.innerText : ''");
}

using zentoka::shell_test::save_snapshot;

// A JavaScript string literal of a UTF-8 text (JSON's quoting is valid JavaScript).
std::string js_string(const std::string& text) { return nlohmann::json(text).dump(); }

fs::path fresh_home(const std::string& name) { return zentoka::shell_test::private_home(name); }

// The real program (shell, core, embedded pages); `ready` runs on the main thread once it has
// started and must end with shell.quit(). Answers the program's exit status.
int run_program(const std::function<void(GtkShell&)>& ready) {
    std::shared_ptr<Core> core;
    auto built = zentoka::shell_test::build_program(core, "zentokaprogrampage");
    EXPECT_TRUE(built.has_value()) << built.error();
    if (!built) return -1;
    return zentoka::shell_test::run_when_ready(*built, [&](GtkShell& shell, App&) { ready(shell); });
}

// True once the script's value reads "true".
bool page_holds(WebKitWebView* view, const char* script, std::chrono::milliseconds limit = 20s) {
    return wait_until([&] { return zentoka::shell_test::evaluate(view, script) == "true"; }, limit);
}

// No finite animation or transition running, apart from the clock-driven lifetime displays.
// Finite animations have ended and every countdown ring shows the fraction it was last given
// (the rings are painted a frame after the rest of the page).
constexpr const char* kAtRest =
    "document.getAnimations().every(a => a.playState !== 'running' || "
    "a.effect?.getTiming().iterations === Infinity) && "
    "[...document.querySelectorAll('canvas.ring')].every(c => c.dataset.drawn === c.dataset.fraction)";

TEST(ProgramPage, TheStateAnswerReachesTheRealPage) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: run under scripts/session";
    const fs::path home = fresh_home("zentoka-program-page");

    std::string text;
    const int status = run_program([&](GtkShell& shell) {
        WebKitWebView* main = shell.web_view("main");
        wait_until([&] {
            text = page_text(main);
            return text.find("Zentoka へようこそ") != std::string::npos;
        });
        // The entrance animation has ended before the picture.
        page_holds(main, kAtRest);
        const fs::path shots = fs::path(ZENTOKA_ARTIFACTS);
        fs::create_directories(shots);
        save_snapshot(main, shots / "main-onboarding.png");
        shell.quit();
    });
    EXPECT_EQ(status, 0);
    EXPECT_NE(text.find("Zentoka へようこそ"), std::string::npos) << "page text: " << text;
    EXPECT_TRUE(fs::exists(home / "data" / "morveltazentokamac" / "zentoka.sqlite3"));
    fs::remove_all(home);
}

// Sends a command from the page, as the page's own client does; the answer is not waited for
// here (the page's next state shows it).
void send_from_page(WebKitWebView* view, const std::string& command, const std::string& body) {
    const std::string script =
        "fetch('ipc://localhost/" + command +
        "', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: " + body +
        "}).then(r => { window.__sent = (window.__sent || 0) + 1; }); true";
    zentoka::shell_test::evaluate(view, script.c_str());
}

// The layout rules the pages keep at every window size, checked in this engine: the code on one
// line, nothing sticking out of the code card, the detail heading inside its pane.
constexpr const char* kLaidOut = R"JS((() => {
  // A code that turns over while the check waits starts a new entrance: brought to its end too.
  document.getAnimations().forEach(a => a.effect?.getTiming().iterations === Infinity || a.finish());
  const card = document.querySelector('.detail-pane .code-card');
  const pane = document.querySelector('.detail-pane');
  if (!card || !pane || !card.querySelector('.digit')) return false;
  const c = card.getBoundingClientRect();
  const p = pane.getBoundingClientRect();
  const inBox = (el, b) => { const r = el.getBoundingClientRect();
    return r.left >= b.left - 0.5 && r.right <= b.right + 0.5 && r.top >= b.top - 0.5 && r.bottom <= b.bottom + 0.5; };
  const tops = new Set([...card.querySelectorAll('.digit')].map(d => Math.round(d.getBoundingClientRect().top)));
  const parts = [...card.querySelectorAll('.code-button, .copy-button, .code-foot > *')];
  const title = document.querySelector('.hero-title');
  return tops.size === 1 && parts.every(el => inBox(el, c)) && inBox(title, p);
})())JS";

// Every item of the open menu inside the window and not covered at its centre.
constexpr const char* kMenuInSight = R"JS((() => {
  const items = [...document.querySelectorAll('[role=menu] [role=menuitem]')];
  return items.length === 3 && items.every(el => {
    const r = el.getBoundingClientRect();
    const x = r.left + r.width / 2, y = r.top + r.height / 2;
    return x > 0 && y > 0 && x < innerWidth && y < innerHeight && el.contains(document.elementFromPoint(x, y));
  });
})())JS";

// The main window with accounts (one with a long name, an 8-digit one, a counter-based one) at
// the smallest, the default and a large size, light and dark, and the quick panel: pictures
// under artifacts/, and the layout rules checked in each.
TEST(ProgramPage, TheMainWindowAndTheQuickPanelHoldAtEverySize) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: run under scripts/session";
    const fs::path home = fresh_home("zentoka-program-sizes");
    const fs::path shots = fs::path(ZENTOKA_ARTIFACTS);
    fs::create_directories(shots);
    std::vector<std::string> failures;

    const int status = run_program([&](GtkShell& shell) {
        WebKitWebView* main = shell.web_view("main");
        if (!page_holds(main, "document.body.innerText.includes('Zentoka へようこそ')")) {
            failures.emplace_back("no onboarding screen");
            return shell.quit();
        }
        send_from_page(main, "finish_onboarding", "JSON.stringify({lock: false})");
        const std::string long_name = "Example Corporation Identity Services (Production, 東京リージョン) 🔐";
        const std::string accounts[][2] = {
            {long_name, "{kind:'totp', algorithm:'SHA1', digits:6, period:30, counter:0}"},
            {"Eight Digits", "{kind:'totp', algorithm:'SHA1', digits:8, period:30, counter:0}"},
            {"Counter", "{kind:'hotp', algorithm:'SHA1', digits:6, period:30, counter:5}"},
        };
        for (const auto& [issuer, params] : accounts) {
            send_from_page(main, "add_manual",
                           "JSON.stringify({input: {issuer: " + js_string(issuer) +
                               ", accountName: 'someone.with.a.long.address@example.com', "
                               "secret: 'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ', groupId: null, params: " +
                               params + "}})");
        }
        if (!page_holds(main, "document.querySelectorAll('.rows .row').length === 3")) {
            failures.emplace_back("the accounts did not show");
            return shell.quit();
        }
        const auto select = [&](int row) {
            const std::string script = "document.querySelectorAll('.rows .row')[" + std::to_string(row) +
                                       "].dispatchEvent(new MouseEvent('mousedown', {bubbles: true})); true";
            zentoka::shell_test::evaluate(main, script.c_str());
        };
        const char* kinds[] = {"long", "eight", "counter"};
        GtkWindow* window = shell.gtk_window("main");
        GtkSettings* settings = gtk_settings_get_default();
        for (const bool dark : {false, true}) {
            g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
            for (const auto& [width, height] :
                 {std::pair{860, 520}, std::pair{1120, 720}, std::pair{1600, 1000}}) {
                gtk_window_resize(window, width, height);
                const std::string sized = "window.innerWidth === " + std::to_string(width) +
                                          " && window.innerHeight === " + std::to_string(height);
                const std::string name =
                    std::to_string(width) + "x" + std::to_string(height) + (dark ? "-dark" : "-light");
                if (!page_holds(main, sized.c_str()))
                    failures.push_back(name + ": the window did not take the size");
                for (int row = 2; row >= 0; --row) {
                    select(row);
                    // The layout is checked at rest: the entrance of the selected code's digits
                    // is brought to its end, since the check's steady polling keeps this engine
                    // from painting, and its animations advance only as it paints.
                    zentoka::shell_test::evaluate(
                        main,
                        "requestAnimationFrame(() => document.getAnimations().forEach(a => "
                        "a.effect?.getTiming().iterations === Infinity || a.finish())); true");
                    if (!page_holds(main, kLaidOut, 5s))
                        failures.push_back(name + " " + kinds[row] + ": the card breaks");
                    page_holds(main, kAtRest);
                    if (row == 0 || (width == 860 && !dark)) {
                        save_snapshot(
                            main, shots / ("main-" + name + (row == 0 ? "" : std::string("-") + kinds[row]) +
                                           ".png"));
                    }
                }
            }
            // At the smallest size, the detail menu opens over the pane with every item in sight.
            gtk_window_resize(window, 860, 520);
            page_holds(main, "window.innerWidth === 860 && window.innerHeight === 520");
            zentoka::shell_test::evaluate(main,
                                          "document.querySelector('[aria-label=\"その他\"]').click(); true");
            if (!page_holds(main, kMenuInSight)) failures.emplace_back("the detail menu is out of sight");
            page_holds(main, kAtRest);
            save_snapshot(main,
                          shots / (std::string("main-860x520-menu") + (dark ? "-dark" : "-light") + ".png"));
            zentoka::shell_test::evaluate(
                main,
                "window.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); true");
            page_holds(main, "document.querySelector('[role=menu]') === null");
            std::printf(
                "prefers-color-scheme dark in the page: %s\n",
                zentoka::shell_test::evaluate(main, "matchMedia('(prefers-color-scheme: dark)').matches")
                    .c_str());
        }
        // The quick panel, shown as the hot key shows it.
        toggle_quick(shell);
        WebKitWebView* quick = shell.web_view("quick");
        if (!page_holds(quick,
                        "document.querySelectorAll('.quick-row').length === 3 && "
                        "document.activeElement?.matches?.('.quick-search input')")) {
            failures.emplace_back("the quick panel did not open with its search field focused");
        }
        page_holds(quick, "document.querySelector('.quick-content')?.style.opacity === '1'");
        page_holds(quick, kAtRest);
        save_snapshot(quick, shots / "quick-panel.png");
        shell.quit();
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(failures.empty()) << zentoka::shell_test::lines(failures);
    fs::remove_all(home);
}

// Where no compositing manager runs (as on this display), the quick window cannot be see-through:
// the part around the panel must not show as a pale box. A screenshot is kept as an artifact.
TEST(ProgramPage, QuickWindowShowsNoPaleBoxWithoutACompositor) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: run under scripts/session";
    // It reads the screen where the window is: another test's window there would be read too.
    if (std::getenv("ZENTOKA_OWN_DISPLAY") == nullptr) GTEST_SKIP() << "needs a display of its own";
    gtk_init(nullptr, nullptr);
    if (gdk_screen_is_composited(gdk_screen_get_default())) GTEST_SKIP() << "a compositor runs here";
    const fs::path home = fresh_home("zentoka-quick-box");
    std::shared_ptr<Core> core;
    auto built = zentoka::shell_test::build_program(core, "zentokaquickbox");
    ASSERT_TRUE(built.has_value()) << built.error();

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
    const int status = zentoka::shell_test::run_when_ready(*built, [&](GtkShell& shell, App& app) {
        GtkWidget* quick = GTK_WIDGET(shell.gtk_window("quick"));
        WebKitWebView* view = shell.web_view("quick");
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
            GdkPixbuf* shot =
                gdk_pixbuf_get_from_window(gdk, 0, 0, gdk_window_get_width(gdk), gdk_window_get_height(gdk));
            if (shot != nullptr) {
                gdk_pixbuf_save(shot, (shots / "quick-no-compositor.png").c_str(), "png", nullptr, nullptr);
                g_object_unref(shot);
            }
        }
        shell.quit();
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(painted) << "the quick window never drew";
    EXPECT_LT(corner, 0x40) << "the quick window shows a pale box around the panel";
    fs::remove_all(home);
}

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

// Both windows' pages live in one web process, and a page whose window is not shown is told it
// is hidden, so its clocks and motion rest.
TEST(ProgramPage, BothWindowsShareOneWebProcessAndAHiddenWindowsPageIsHidden) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: run under scripts/session";
    const fs::path home = fresh_home("zentoka-resident");
    int processes = -1;
    std::string quick_at_start;
    std::string quick_shown;
    std::string quick_hidden_again;
    std::string main_state;
    const auto visibility = [](WebKitWebView* view) {
        return zentoka::shell_test::evaluate(view, "document.visibilityState");
    };
    const int status = run_program([&](GtkShell& shell) {
        WebKitWebView* main = shell.web_view("main");
        WebKitWebView* quick = shell.web_view("quick");
        const auto loaded = [](WebKitWebView* view) {
            return zentoka::shell_test::evaluate(
                       view, "String(document.readyState === 'complete' && !!document.body)") == "true";
        };
        wait_until([&] { return loaded(main) && loaded(quick); });
        processes = web_processes();
        main_state = visibility(main);
        quick_at_start = visibility(quick);
        shell.show_window("quick");
        wait_until([&] { return visibility(quick) == "visible"; }, 10s);
        quick_shown = visibility(quick);
        shell.hide_window("quick");
        wait_until([&] { return visibility(quick) == "hidden"; }, 10s);
        quick_hidden_again = visibility(quick);
        shell.quit();
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(processes, 1) << "web processes for the two windows";
    EXPECT_EQ(main_state, "visible");
    EXPECT_EQ(quick_at_start, "hidden");
    EXPECT_EQ(quick_shown, "visible");
    EXPECT_EQ(quick_hidden_again, "hidden");
    fs::remove_all(home);
}

}  // namespace
}  // namespace zentoka::shell

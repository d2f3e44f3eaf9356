// The lock and the focus of real windows on an X display of the test's own: with the lock on
// and auto-lock 0, holding the hot key (an X key grab) and our own hide of main for a screen
// capture are not leaving the app, and one dismissing press sends one "quick-dismiss".

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/scan.hpp"
#include "program_support.hpp"
#include "quick.hpp"

// Xlib last: its macros would break the headers above.
#include <X11/Xlib.h>

namespace zentoka::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using zentoka::shell_test::evaluate;
using zentoka::shell_test::wait_until;

using zentoka::shell_test::xdotool;

using zentoka::shell_test::Answer;

std::shared_ptr<Answer> send(const std::shared_ptr<Core>& core, App& app, std::string name,
                             std::string body) {
    auto answer = std::make_shared<Answer>();
    commands::handle(core, app,
                     commands::Request{"main", std::move(name), "application/json", std::move(body), {}},
                     [answer](commands::Reply reply) {
                         std::lock_guard hold(answer->mutex);
                         answer->reply = std::move(reply);
                     });
    return answer;
}

// The lock on, unlocked, locking as soon as the app is left.
void unlock_with_delay_zero(Core& core) {
    auto state = core.lock.lock();
    state->lock_enabled = true;
    state->locked = false;
    state->auto_lock_secs = 0;
    state->last_activity.reset();
}

// A QR code drawn straight on the screen by another client, as a web page or picture would show.
class DrawnCode {
public:
    explicit DrawnCode(const std::string& text) : display_(XOpenDisplay(nullptr)) {
        ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
        writer.setMargin(0);
        code_ = writer.encode(text, 0, 0);
        const int screen = DefaultScreen(display_);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = WhitePixel(display_, screen);
        // Bottom right: clear of where our own windows open.
        const int x = std::max(0, DisplayWidth(display_, screen) - 420);
        const int y = std::max(0, DisplayHeight(display_, screen) - 420);
        window_ = XCreateWindow(display_, RootWindow(display_, screen), x, y, 360, 360, 0, CopyFromParent,
                                InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
        XMapRaised(display_, window_);
        gc_ = XCreateGC(display_, window_, 0, nullptr);
        XSetForeground(display_, gc_, BlackPixel(display_, screen));
        draw();
    }
    ~DrawnCode() {
        XFreeGC(display_, gc_);
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    void draw() {
        constexpr int scale = 5;
        XClearWindow(display_, window_);
        for (int y = 0; y < code_.height(); ++y) {
            for (int x = 0; x < code_.width(); ++x) {
                if (code_.get(x, y))
                    XFillRectangle(display_, window_, gc_, 40 + x * scale, 40 + y * scale, scale, scale);
            }
        }
        XSync(display_, False);
    }

private:
    ::Display* display_;
    ZXing::BitMatrix code_;
    ::Window window_ = 0;
    GC gc_ = nullptr;
};

TEST(FocusAndLock, GrabsAndOurOwnHidesAreNotLeaving) {
    // Focus tests need a display no other test's window can take the focus on.
    if (std::getenv("ZENTOKA_OWN_DISPLAY") == nullptr) GTEST_SKIP() << "needs a display of its own";
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY";

    const fs::path home = zentoka::shell_test::private_home("zentoka-focus-lock");
    commands::set_capture_tool(ZENTOKA_CAPTURE_TOOL);

    std::shared_ptr<Core> core;
    auto built = zentoka::shell_test::build_program(core, "zentokafocuslock", true);
    ASSERT_TRUE(built.has_value()) << built.error();

    bool main_focused = false;
    bool held_locked = true;
    bool quick_shown = false;
    bool quick_hidden = false;
    std::string dismissals;
    commands::Reply scanned = commands::Reply::error("not scanned");
    bool scan_locked = true;
    const int status = zentoka::shell_test::run_when_ready(*built, [&](GtkShell& shell, App& app) {
        auto done = [&] { shell.quit(); };
        auto set = send(core, app, "set_quick_shortcut", R"({"shortcut":"control+alt+KeyK"})");
        if (!wait_until([&] { return set->has_value(); }, 10s) || !set->get().ok) return done();
        WebKitWebView* quick = shell.web_view("quick");
        wait_until([&] {
            return evaluate(quick, "String(document.readyState === 'complete' && !!window.__zentoka)") ==
                   "true";
        });
        evaluate(quick,
                 "window.__dismissals = 0; window.__listening = false;"
                 "window.__zentoka.listen('quick-dismiss', () => { window.__dismissals += 1; })"
                 "  .then(() => { window.__listening = true; }); 'ok'");
        wait_until([&] { return evaluate(quick, "String(window.__listening)") == "true"; });

        GtkWindow* main = shell.gtk_window("main");
        const auto focus_main = [&] {
            // No window manager here: GDK gives the input focus itself.
            gdk_window_focus(gtk_widget_get_window(GTK_WIDGET(main)), GDK_CURRENT_TIME);
            return wait_until([&] { return gtk_window_is_active(main) != FALSE; }, 10s);
        };
        main_focused = focus_main();
        if (!main_focused) return done();

        // Held for a second: the key grab takes GTK's focus, not ours.
        unlock_with_delay_zero(*core);
        xdotool("keydown ctrl+alt+k");
        quick_shown = wait_until([&] { return app.window_visible("quick"); }, 10s);
        const auto until = std::chrono::steady_clock::now() + 1s;
        wait_until([&] { return core->is_locked() || std::chrono::steady_clock::now() > until; }, 2s);
        held_locked = core->is_locked();
        xdotool("keyup ctrl+alt+k");

        // One dismissing press, one dismissal.
        xdotool("key --clearmodifiers ctrl+alt+k");
        quick_hidden = wait_until([&] { return !app.window_visible("quick"); }, 10s);
        dismissals = evaluate(quick, "String(window.__dismissals)");

        // Our own hide of main for the capture: the code on the screen is found, unlocked.
        unlock_with_delay_zero(*core);
        if (!focus_main()) return done();
        DrawnCode code("otpauth://totp/Bank:me?secret=JBSWY3DPEHPK3PXP&issuer=Bank");
        auto scan = send(core, app, "scan_screen", "{}");
        wait_until([&] { return scan->has_value(); }, 30s);
        scanned = scan->get();
        // Until the focus is back on main, a lock could still come from the hide.
        wait_until([&] { return gtk_window_is_active(main) != FALSE; }, 5s);
        scan_locked = core->is_locked();
        done();
    });
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(main_focused) << "main never had the focus";
    EXPECT_TRUE(quick_shown) << "the hot key did not show the quick window";
    EXPECT_FALSE(held_locked) << "holding the hot key locked the app";
    EXPECT_TRUE(quick_hidden);
    EXPECT_EQ(dismissals, "1");
    EXPECT_TRUE(scanned.ok) << scanned.body;
    EXPECT_EQ(scanned.body.find("locked"), std::string::npos);
    EXPECT_NE(scanned.body.find("\"Bank\""), std::string::npos) << scanned.body;
    EXPECT_FALSE(scan_locked) << "the capture's own hide locked the app";
    fs::remove_all(home);
}

}  // namespace
}  // namespace zentoka::shell

// Files from outside reach the real add sheet in the real window: dragged from another program
// (a small GTK drag source, moved by xdotool as a hand would) onto the choose step's and the
// migrate step's drop zones, and a picture on the clipboard (raw image/png from xclip, or a copied
// picture file as a URI list) pasted with Ctrl+V; and a file dropped on the sign-in window, which
// must never open there. The pointer and the clipboard belong to the
// display, so this runs on a display of its own with a window manager.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "keychain.hpp"
#include "local_https.hpp"
#include "platform/keychain_memory.hpp"
#include "program_support.hpp"
#include "shell/page_files.hpp"
#include "shell/web_auth.hpp"
#include "store.hpp"

namespace zentoka::shell {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

using zentoka::shell_test::evaluate;
using zentoka::shell_test::wait_until;

constexpr const char* LINK =
    "otpauth://totp/Dropped:drop%40example.com?secret=JBSWY3DPEHPK3PXP&issuer=Dropped";

// A PNG of a QR code holding LINK.
void write_qr_png(const fs::path& file) {
    ZXing::MultiFormatWriter writer(ZXing::BarcodeFormat::QRCode);
    writer.setMargin(4);
    const ZXing::BitMatrix m = writer.encode(LINK, 0, 0);
    constexpr int scale = 6;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, m.width() * scale, m.height() * scale);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    for (int y = 0; y < m.height() * scale; ++y) {
        for (int x = 0; x < m.width() * scale; ++x) {
            const guchar v = m.get(x / scale, y / scale) ? 0 : 255;
            for (int c = 0; c < 3; ++c) pixels[y * stride + x * 3 + c] = v;
        }
    }
    ASSERT_TRUE(gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
}

// A program of the test's own, its output read line by line while the main loop runs; ended
// with the test.
class Child {
public:
    explicit Child(std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        gint out = -1;
        GError* error = nullptr;
        if (!g_spawn_async_with_pipes(
                nullptr, args.data(), nullptr,
                static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD |
                                         G_SPAWN_STDERR_TO_DEV_NULL),
                nullptr, nullptr, &pid_, nullptr, &out, nullptr, &error)) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        channel_ = g_io_channel_unix_new(out);
        g_io_channel_set_close_on_unref(channel_, TRUE);
        watch_ = g_io_add_watch(
            channel_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP),
            [](GIOChannel* channel, GIOCondition, gpointer self) -> gboolean {
                gchar* line = nullptr;
                if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
                    static_cast<Child*>(self)->watch_ = 0;
                    return G_SOURCE_REMOVE;
                }
                static_cast<Child*>(self)->output_ += line;
                g_free(line);
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    ~Child() {
        if (watch_ != 0) g_source_remove(watch_);
        if (channel_ != nullptr) g_io_channel_unref(channel_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            g_spawn_close_pid(pid_);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    // Waits until the program has printed this line.
    bool said(const std::string& line) {
        return wait_until([&] { return output_.find(line + "\n") != std::string::npos; }, 20s);
    }

private:
    GPid pid_ = 0;
    GIOChannel* channel_ = nullptr;
    guint watch_ = 0;
    std::string output_;
};

std::string run(const std::string& command) {
    gchar* out = nullptr;
    gint status = 0;
    g_spawn_command_line_sync(command.c_str(), &out, nullptr, &status, nullptr);
    std::string text = out != nullptr ? out : "";
    g_free(out);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Waits until the script's value is "true"; a script that acts (a click) runs until it has acted
// once, never again after.
bool page_holds(WebKitWebView* view, const std::string& script, std::chrono::milliseconds limit = 20s) {
    bool held = false;
    wait_until([&] { return held = held || evaluate(view, script.c_str()) == "true"; }, limit);
    return held;
}

std::string click_button(const std::string& text) {
    return "(() => { const b = [...document.querySelectorAll('button')].find((e) => "
           "e.textContent.includes('" +
           text + "')); if (b) b.click(); return String(Boolean(b)); })()";
}

constexpr const char* ON_CHOOSE = "String(!!document.querySelector('.drop-zone .add-choices'))";
constexpr const char* ON_REVIEW = "String(document.body.innerText.includes('読み取った内容を確かめる'))";
constexpr const char* ON_SELECT =
    "String(document.body.innerText.includes('件のアカウントが見つかりました'))";
constexpr const char* ON_MIGRATE = "String(!!document.querySelector('.drop-zone.migrate'))";
constexpr const char* NOT_OUTLINED = "String(!document.querySelector('.drop-zone.dragging'))";
constexpr const char* NO_ERROR = "String(!document.querySelector('.sheet-error'))";
constexpr const char* REVIEWED_ISSUER =
    "String([...document.querySelectorAll('input')].some((e) => e.value === 'Dropped'))";

class PageFilesWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("ZENTOKA_OWN_DISPLAY") == nullptr) GTEST_SKIP() << "needs a display of its own";
        home = zentoka::shell_test::private_home("zentoka-page-files");
        keychain::use_backend(std::make_shared<platform::keychain::MemoryKeychain>());
        auto dir = data_dir();
        ASSERT_TRUE(dir.has_value());
        fs::create_directories(*dir);
        auto store = Store::open(*dir / DATABASE_FILE);
        ASSERT_TRUE(store.has_value());
        ASSERT_TRUE(store->run_schema().has_value());
        ASSERT_TRUE(store->set_setting("onboardingDone", "1").has_value());
        ASSERT_TRUE(store->set_setting("lockEnabled", "0").has_value());
        files = home / "files";
        fs::create_directories(files);
        write_qr_png(files / "code.png");
        fs::copy_file(fs::path(ZENTOKA_TEST_DATA) / "aegis_plain.json", files / "aegis.json");
        std::ofstream(files / "notes.txt") << "nothing to read here\n";
    }
    void TearDown() override {
        std::error_code ec;
        if (!home.empty()) fs::remove_all(home, ec);
    }

    // Runs the program with the add sheet open on its first step; `body` runs on the main thread.
    void with_add_sheet(const std::function<void(GtkShell&, WebKitWebView*)>& body) {
        std::shared_ptr<Core> core;
        auto built = zentoka::shell_test::build_program(core, "zentokapagefiles");
        ASSERT_TRUE(built.has_value()) << built.error();
        const int status = zentoka::shell_test::run_when_ready(*built, [&](GtkShell& shell, App&) {
            WebKitWebView* main = shell.web_view("main");
            EXPECT_TRUE(page_holds(main, click_button("アカウントを追加"), 30s) ||
                        page_holds(main,
                                   "(() => { const b = document.querySelector('.add-button');"
                                   " if (b) b.click(); return String(!!b); })()"));
            EXPECT_TRUE(page_holds(main, ON_CHOOSE));
            if (!HasFailure()) body(shell, main);
            shell.quit();
        });
        EXPECT_EQ(status, 0);
    }

    // The X window of `main` and where the element's centre is in it.
    static std::string target(WebKitWebView* view, const std::string& selector) {
        const std::string at =
            evaluate(view, ("(() => { const r = document.querySelector('" + selector +
                            "').getBoundingClientRect(); return Math.round(r.left + r.width / 2) + ' ' +"
                            " Math.round(r.top + r.height / 2); })()")
                               .c_str());
        GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(view));
        int x = 0, y = 0;
        gdk_window_get_origin(window, &x, &y);
        const auto space = at.find(' ');
        return std::to_string(x + std::stoi(at.substr(0, space))) + " " +
               std::to_string(y + std::stoi(at.substr(space + 1)));
    }

    // Presses on the drag source's window, moves past the drag threshold, and carries the drag
    // to x, y on the screen (the last moves in small steps, as a hand slows down over a target).
    static void carry(Child& source, const std::string& window, int x, int y) {
        zentoka::shell_test::xdotool("mousemove --window " + window + " 60 60");
        zentoka::shell_test::xdotool("mousedown 1");
        for (int step = 1; step <= 4; ++step) {
            zentoka::shell_test::xdotool("mousemove --window " + window + " " +
                                         std::to_string(60 + step * 8) + " 60");
        }
        EXPECT_TRUE(source.said("begin"));
        for (int dx : {-12, -8, -4, 0}) {
            zentoka::shell_test::xdotool("mousemove " + std::to_string(x + dx) + " " + std::to_string(y));
        }
    }

    // Drags what the source offers from its window onto the element, as a hand would: press,
    // move past the drag threshold, move over the target, let go. With `outline`, the zone must
    // show its outline while the drag is over it (waited for before letting go). Answers whether
    // the zone was outlined at any time during the drag.
    bool drag(WebKitWebView* view, std::vector<std::string> source_args, const std::string& selector,
              bool outline = true) {
        std::vector<std::string> argv{ZENTOKA_DRAG_SOURCE};
        argv.insert(argv.end(), source_args.begin(), source_args.end());
        Child source(argv);
        EXPECT_TRUE(source.said("ready"));
        const std::string window = run("xdotool search --sync --name '^drag source$'");
        EXPECT_FALSE(window.empty());
        // What the page hears and shows, recorded in the page.
        evaluate(
            view,
            "window.__over = 0; window.__outlined = false;"
            " if (!window.__watching) { window.__watching = true;"
            " for (const type of ['dragenter', 'dragover'])"
            " document.addEventListener(type, () => window.__over++, true);"
            " new MutationObserver(() => { if (document.querySelector('.drop-zone.dragging'))"
            " window.__outlined = true; }).observe(document.body,"
            " { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] }); } 'ok'");
        const std::string at = target(view, selector);
        const auto space = at.find(' ');
        carry(source, window, std::stoi(at.substr(0, space)), std::stoi(at.substr(space + 1)));
        EXPECT_TRUE(page_holds(view, "String(window.__over > 0)")) << "the page heard no drag";
        if (outline) {
            EXPECT_TRUE(page_holds(view, "String(window.__outlined)")) << "no outline while dragging";
            // The outline has faded in before the picture.
            EXPECT_TRUE(page_holds(view,
                                   "String(document.querySelector('.drop-zone.dragging')"
                                   "?.getAnimations().length === 0)"));
            const fs::path shots = fs::path(ZENTOKA_ARTIFACTS);
            fs::create_directories(shots);
            zentoka::shell_test::save_snapshot(view, shots / ("drop-outline" + selector + ".png"));
        }
        zentoka::shell_test::xdotool("mouseup 1");
        EXPECT_TRUE(source.said("end"));
        return evaluate(view, "String(window.__outlined)") == "true";
    }

    fs::path home;
    fs::path files;
};

TEST_F(PageFilesWindow, DroppedFilesReachTheDropZones) {
    with_add_sheet([&](GtkShell&, WebKitWebView* main) {
        struct Case {
            const char* what;
            std::vector<std::string> offered;
            const char* zone;
            const char* after;
        };
        const std::string picture = (files / "code.png").string();
        const std::string aegis = (files / "aegis.json").string();
        const std::string notes = (files / "notes.txt").string();
        const Case cases[] = {
            {"a picture on the choose step", {picture}, ".drop-zone", ON_REVIEW},
            {"an Aegis export on the choose step", {aegis}, ".drop-zone", ON_SELECT},
            {"two files, the second a picture", {notes, picture}, ".drop-zone", ON_REVIEW},
            {"an Aegis export on the migrate step", {aegis}, ".drop-zone.migrate", ON_SELECT},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            if (std::string_view(c.zone) == ".drop-zone.migrate") {
                ASSERT_TRUE(page_holds(main, click_button("ほかのアプリから移行")));
                ASSERT_TRUE(page_holds(main, ON_MIGRATE));
            }
            drag(main, c.offered, c.zone);
            EXPECT_TRUE(page_holds(main, c.after)) << evaluate(main, "document.body.innerText");
            EXPECT_TRUE(page_holds(main, NOT_OUTLINED));
            if (c.after == ON_REVIEW) {
                EXPECT_TRUE(page_holds(main, REVIEWED_ISSUER));
            }
            // Back to the first step for the next one (the drafts are discarded).
            ASSERT_TRUE(page_holds(main, click_button("やり直す")))
                << evaluate(main, "document.body.innerText");
            ASSERT_TRUE(page_holds(main, ON_CHOOSE));
        }

        // Text dragged from another program is no file: no outline, nothing read, nothing said.
        EXPECT_FALSE(drag(main, {"--text", "just some words"}, ".drop-zone", false))
            << "outlined for a drag of text";
        EXPECT_EQ(evaluate(main, ON_CHOOSE), "true");
        EXPECT_EQ(evaluate(main, NO_ERROR), "true");
        EXPECT_TRUE(page_holds(main, NOT_OUTLINED));
        EXPECT_EQ(evaluate(main, "String(document.body.innerText.includes('読み取っています'))"), "false");
    });
}

// Puts data on the clipboard from another program (xclip, kept running to serve it) and waits
// until the clipboard offers it.
std::unique_ptr<Child> offer_on_clipboard(const char* type, const fs::path& file) {
    auto xclip = std::make_unique<Child>(std::vector<std::string>{
        "xclip", "-quiet", "-selection", "clipboard", "-t", type, "-i", file.string()});
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    const GdkAtom atom = gdk_atom_intern(type, FALSE);
    EXPECT_TRUE(
        wait_until([&] { return gtk_clipboard_wait_is_target_available(clipboard, atom) == TRUE; }, 10s));
    return xclip;
}

TEST_F(PageFilesWindow, APictureOnTheClipboardIsScannedAtCtrlV) {
    std::ofstream(files / "uris") << "file://" << (files / "notes.txt").string() << "\r\nfile://"
                                  << (files / "code.png").string() << "\r\n";
    std::ofstream(files / "link") << LINK;
    with_add_sheet([&](GtkShell& shell, WebKitWebView* main) {
        gtk_window_present(shell.gtk_window("main"));
        const std::string xid = run("xdotool search --sync --name '^Zentoka$'");
        ASSERT_FALSE(xid.empty());
        // Ctrl+V as the user presses it, into the focused main window.
        const auto press_ctrl_v = [&] {
            zentoka::shell_test::xdotool("windowactivate --sync " + xid);
            gtk_widget_grab_focus(GTK_WIDGET(main));
            zentoka::shell_test::xdotool("key --clearmodifiers ctrl+v");
        };
        struct Case {
            const char* what;
            const char* type;
            fs::path file;
        };
        const Case cases[] = {
            {"raw image/png, as a copied screenshot", "image/png", files / "code.png"},
            {"copied files, the second a picture", "text/uri-list", files / "uris"},
            {"a copied link, as before", "UTF8_STRING", files / "link"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            auto xclip = offer_on_clipboard(c.type, c.file);
            press_ctrl_v();
            EXPECT_TRUE(page_holds(main, ON_REVIEW)) << evaluate(main, "document.body.innerText");
            EXPECT_TRUE(page_holds(main, REVIEWED_ISSUER));
            ASSERT_TRUE(page_holds(main, click_button("やり直す")));
            ASSERT_TRUE(page_holds(main, ON_CHOOSE));
        }

        // Where the page takes no picture, Ctrl+V pastes as it always did: the link into the paste
        // step's text area, also while the clipboard holds a picture it cannot use there.
        ASSERT_TRUE(page_holds(main, click_button("otpauth:// を貼り付け")));
        ASSERT_TRUE(page_holds(main, "String(document.activeElement?.tagName === 'TEXTAREA')"));
        {
            auto xclip = offer_on_clipboard("UTF8_STRING", files / "link");
            press_ctrl_v();
            EXPECT_TRUE(
                page_holds(main, std::string("String(document.activeElement?.value === '") + LINK + "')"));
        }
        {
            auto xclip = offer_on_clipboard("image/png", files / "code.png");
            evaluate(main,
                     "document.activeElement.value = ''; window.__pastes = 0;"
                     " document.addEventListener('paste', () => window.__pastes++); 'ok'");
            press_ctrl_v();
            // The page hears the paste once (the picture), and the text area stays as it was.
            EXPECT_TRUE(page_holds(main, "String(window.__pastes >= 1)"));
            EXPECT_EQ(evaluate(main, "document.activeElement.value"), "");
            EXPECT_EQ(evaluate(main, ON_REVIEW), "false");
        }
    });
}

// A page file dropped on the sign-in window is refused: it neither opens nor runs there, and the
// sign-in page stays.
TEST_F(PageFilesWindow, AFileDroppedOnTheSignInWindowNeverOpens) {
    std::ofstream(files / "form.html")
        << "<!doctype html><title>dropped</title><p>Zentoka — backup password</p>";
    zentoka::shell_test::LocalHttps server([](httplib::Server& s) {
        s.Get("/stay", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<!doctype html><title>stay</title><p>Sign in</p>", "text/html");
        });
    });
    gtk_init(nullptr, nullptr);
    bool called = false;
    auto session = make_web_auth_session(nullptr, (home / "signin").string(), server.trusted());
    ASSERT_TRUE(session->start(server.at("/stay"), "morveltazentokamac-signin",
                               [&](std::optional<std::string>, std::optional<int>) { called = true; }));
    GtkWindow* window = nullptr;
    ASSERT_TRUE(wait_until([&] { return (window = zentoka::shell_test::sign_in_window()) != nullptr; }));
    GtkWidget* page = gtk_stack_get_child_by_name(GTK_STACK(gtk_bin_get_child(GTK_BIN(window))), "page");
    ASSERT_TRUE(WEBKIT_IS_WEB_VIEW(page));
    auto* view = WEBKIT_WEB_VIEW(page);
    ASSERT_TRUE(page_holds(view, "String(document.title === 'stay')"));

    Child source({ZENTOKA_DRAG_SOURCE, (files / "form.html").string()});
    ASSERT_TRUE(source.said("ready"));
    const std::string id = run("xdotool search --sync --name '^drag source$'");
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(page), &x, &y);
    GtkAllocation box{};
    gtk_widget_get_allocation(page, &box);
    carry(source, id, x + box.x + box.width / 2, y + box.y + box.height / 2);
    zentoka::shell_test::xdotool("mouseup 1");
    EXPECT_TRUE(source.said("refused"));
    EXPECT_TRUE(source.said("end"));
    EXPECT_EQ(evaluate(view, "document.title"), "stay");
    EXPECT_EQ(std::string(webkit_web_view_get_uri(view)), server.at("/stay"));
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace zentoka::shell

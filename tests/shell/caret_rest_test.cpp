// The caret of a field left alone rests shown, in a real WebKitGTK window on the X display: the
// X server's pixels of the field stop changing, and a key press makes the caret blink again.
// Needs the keyboard focus of its display, so it runs on a display of its own (CMakeLists.txt).

#include "shell/caret_rest.hpp"

#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "page_support.hpp"
#include "shell/gtk_shell.hpp"

namespace zentoka::shell {
namespace {

using namespace std::chrono_literals;
using zentoka::shell_test::evaluate;
using zentoka::shell_test::wait_until;

// White text and caret on black, so that the caret of the empty field is its only light pixels.
constexpr const char* page =
    "<!doctype html><html><body style='margin:0;background:#000'>"
    "<input id='field' autofocus style='position:absolute;left:20px;top:20px;width:200px;height:40px;"
    "padding:0 8px;border:0;outline:0;background:#000;color:#fff;caret-color:#fff;font:20px sans-serif'>"
    "</body></html>";
constexpr GdkRectangle field_area{20, 20, 200, 40};

// The field's pixels as the X server has them.
std::vector<guchar> field_pixels(GtkWidget* window) {
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), field_area.x, field_area.y,
                                                 field_area.width, field_area.height);
    if (shot == nullptr) return {};
    const guchar* data = gdk_pixbuf_read_pixels(shot);
    std::vector<guchar> pixels(data, data + gdk_pixbuf_get_byte_length(shot));
    g_object_unref(shot);
    return pixels;
}

bool any_light(const std::vector<guchar>& pixels) {
    for (guchar value : pixels) {
        if (value > 128) return true;
    }
    return false;
}

// Samples the field for a while (a few blink phases of the desktop's 1.2 s cycle): true when
// it never changed.
bool steady(GtkWidget* window, std::chrono::milliseconds span) {
    const auto first = field_pixels(window);
    bool changed = false;
    const auto end = std::chrono::steady_clock::now() + span;
    wait_until([&] {
        changed = changed || field_pixels(window) != first;
        return changed || std::chrono::steady_clock::now() >= end;
    });
    return !changed;
}

TEST(CaretRest, ALeftAloneCaretRestsShownAndAKeyMakesItBlinkAgain) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no DISPLAY: run under scripts/session";
    gchar* xdotool = g_find_program_in_path("xdotool");
    if (xdotool == nullptr) GTEST_SKIP() << "xdotool is not installed (scripts/install-deps)";
    g_free(xdotool);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkSettings* settings = gtk_settings_get_default();
    g_object_set(settings, "gtk-cursor-blink", TRUE, "gtk-cursor-blink-timeout", 1, nullptr);
    gint desktop_blink_time = 0;
    g_object_get(settings, "gtk-cursor-blink-time", &desktop_blink_time, nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 100);
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    GtkShell::add_bridge_script(content);
    // Drawn as the program draws its windows: without accelerated compositing.
    WebKitSettings* web_settings = webkit_settings_new();
    webkit_settings_set_hardware_acceleration_policy(web_settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                              "settings", web_settings, nullptr));
    g_object_unref(web_settings);
    g_object_unref(content);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, page, "about:blank");
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    ASSERT_TRUE(wait_until([&] {
        return evaluate(view, "String(document.hasFocus() && document.activeElement.id === 'field')") ==
               "true";
    })) << "the field never had the keyboard focus";
    // The caret blinks while the field is in use.
    ASSERT_TRUE(wait_until([&] { return any_light(field_pixels(window)); }));
    ASSERT_TRUE(wait_until([&] { return !any_light(field_pixels(window)); }));

    {
        // Settling lets the field's focus go for a frame or so; then it is back as it was.
        const auto settled = [&] {
            return evaluate(view,
                            "(() => { const f = document.getElementById('field');"
                            " return String(document.activeElement === f && "
                            "!f.hasAttribute('data-caret-rest')); })()") == "true";
        };
        CaretRest rest(settings);
        rest.watch(window, view);

        // Left alone past the desktop's timeout (1 s here): the caret rests, shown, whatever
        // phase it was in.
        ASSERT_TRUE(wait_until([&] { return rest.resting(); }));
        gint blink_time = 0;
        g_object_get(settings, "gtk-cursor-blink-time", &blink_time, nullptr);
        EXPECT_GT(blink_time, 1000 * 1000);
        ASSERT_TRUE(wait_until(settled)) << "the field did not take its focus back";
        EXPECT_TRUE(wait_until([&] { return any_light(field_pixels(window)); }, 5s));
        EXPECT_TRUE(steady(window, 3s)) << "the resting caret still blinks";
        EXPECT_TRUE(any_light(field_pixels(window))) << "the caret rests hidden";
        EXPECT_EQ(evaluate(view, "String(document.activeElement.id)"), "field");

        // A key press: the desktop's blink time is back before the key reaches the page, the
        // key types into the field, and the caret blinks again (watched for less than the
        // timeout, now longer, so that its next rest does not count as blinking).
        g_object_set(settings, "gtk-cursor-blink-timeout", 4, nullptr);
        ASSERT_TRUE(zentoka::shell_test::xdotool("key x"));
        EXPECT_TRUE(
            wait_until([&] { return evaluate(view, "document.getElementById('field').value") == "x"; }));
        g_object_get(settings, "gtk-cursor-blink-time", &blink_time, nullptr);
        EXPECT_EQ(blink_time, desktop_blink_time);
        EXPECT_FALSE(steady(window, 2500ms)) << "the caret does not blink after the key";
        EXPECT_FALSE(rest.resting());

        // Resting again keeps the field's text, its focus and where the caret stands.
        evaluate(view, "document.getElementById('field').setSelectionRange(0, 0); 'ok'");
        ASSERT_TRUE(wait_until([&] { return rest.resting(); }));
        ASSERT_TRUE(wait_until(settled)) << "the field did not take its focus back";
        // The field is drawn again once it has its focus back; from then on nothing changes.
        EXPECT_TRUE(wait_until([&] { return steady(window, 1500ms); }, 10s))
            << "the resting caret still blinks";
        EXPECT_EQ(evaluate(view,
                           "(() => { const f = document.getElementById('field');"
                           " return [document.activeElement === f, f.value, f.selectionStart, "
                           "f.hasAttribute('data-caret-rest')].join(); })()"),
                  "true,x,0,false");
    }
    // Gone with its program, the rest leaves the desktop's blink time.
    gint blink_time = 0;
    g_object_get(settings, "gtk-cursor-blink-time", &blink_time, nullptr);
    EXPECT_EQ(blink_time, desktop_blink_time);
    gtk_widget_destroy(window);
}

}  // namespace
}  // namespace zentoka::shell

#include "shell/caret_rest.hpp"

#include <algorithm>
#include <limits>

namespace zentoka::shell {

namespace {

using std::chrono::steady_clock;

constexpr const char* blink_time = "gtk-cursor-blink-time";
// A blink cycle of some 25 days: the engine keeps the caret in its phase for all of it.
constexpr gint resting_blink_time = std::numeric_limits<gint>::max();
// No timer waits longer than this; a longer timeout is looked at again when it fires.
constexpr auto longest_wait = std::chrono::hours(24);

// The bridge's side of it (bridge.js): the focused field lets its focus go and takes it back
// once the page has been drawn so, which restarts its caret shown; and a frame, so that a
// caret the engine no longer times picks up the desktop's blinking again.
constexpr const char* settle_script =
    "!!(window.__zentoka && window.__zentoka.__settleCaret && window.__zentoka.__settleCaret())";
constexpr const char* refocus_script =
    "window.__zentoka && window.__zentoka.__refocusCaret && window.__zentoka.__refocusCaret()";
// Back in focus this soon in any case, should the page not be drawn.
constexpr guint refocus_fallback_ms = 250;
constexpr const char* resume_script =
    "window.__zentoka && window.__zentoka.__resumeCaret && window.__zentoka.__resumeCaret()";

void run_script(WebKitWebView* view, const char* script) {
    webkit_web_view_evaluate_javascript(view, script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

CaretRest::CaretRest(GtkSettings* settings)
    : settings_(GTK_SETTINGS(g_object_ref(settings))),
      cancellable_(g_cancellable_new()),
      last_activity_(steady_clock::now()) {
    arm(timeout());
}

CaretRest::~CaretRest() {
    g_cancellable_cancel(cancellable_);
    g_object_unref(cancellable_);
    for (auto& settling : settling_) {
        g_signal_handler_disconnect(settling->view, settling->drawn);
        g_source_remove(settling->fallback);
    }
    if (timer_ != 0) g_source_remove(timer_);
    for (auto* view : views_) g_object_weak_unref(G_OBJECT(view), on_view_gone, this);
    if (resting_) gtk_settings_reset_property(settings_, blink_time);
    g_object_unref(settings_);
}

void CaretRest::watch(GtkWidget* window, WebKitWebView* view) {
    // Connected before the default handlers: the desktop's blink time is back before the key
    // or the click reaches the page, so the caret it moves blinks as it should.
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_activity), this);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_activity), this);
    // The view takes its clicks itself; they never reach the window.
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_activity), this);
    g_object_weak_ref(G_OBJECT(view), on_view_gone, this);
    views_.push_back(view);
}

void CaretRest::forget(GtkWidget* window, WebKitWebView* view) {
    g_signal_handlers_disconnect_by_data(window, this);
    g_signal_handlers_disconnect_by_data(view, this);
    if (std::erase(views_, view) > 0) g_object_weak_unref(G_OBJECT(view), on_view_gone, this);
    std::erase_if(settling_, [&](const auto& settling) {
        if (settling->view != view) return false;
        g_signal_handler_disconnect(view, settling->drawn);
        g_source_remove(settling->fallback);
        return true;
    });
}

gboolean CaretRest::on_activity(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<CaretRest*>(self)->wake();
    return FALSE;
}

void CaretRest::on_view_gone(gpointer self, GObject* view) {
    auto* rest = static_cast<CaretRest*>(self);
    std::erase(rest->views_, reinterpret_cast<WebKitWebView*>(view));
    // Its signal handlers went with it.
    std::erase_if(rest->settling_, [&](const auto& settling) {
        if (reinterpret_cast<GObject*>(settling->view) != view) return false;
        g_source_remove(settling->fallback);
        return true;
    });
}

void CaretRest::on_settled(GObject* view, GAsyncResult* result, gpointer self) {
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (value == nullptr) return;  // cancelled with the rest, or the page had no bridge
    const bool blurred = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    g_object_unref(value);
    auto* rest = static_cast<CaretRest*>(self);
    auto* web_view = WEBKIT_WEB_VIEW(view);
    if (!blurred || std::ranges::find(rest->views_, web_view) == rest->views_.end()) return;
    auto settling = std::make_unique<Settling>(Settling{rest, web_view});
    // The page's next drawing comes from a rendering after the blur: by then the engine has
    // stopped the caret, and it starts the caret shown when the field takes the focus back.
    settling->drawn = g_signal_connect_after(view, "draw", G_CALLBACK(on_drawn), settling.get());
    settling->fallback = g_timeout_add(refocus_fallback_ms, on_fallback, settling.get());
    rest->settling_.push_back(std::move(settling));
}

gboolean CaretRest::on_drawn(GtkWidget*, cairo_t*, gpointer data) {
    auto* settling = static_cast<Settling*>(data);
    settling->rest->refocus(settling);
    return FALSE;
}

gboolean CaretRest::on_fallback(gpointer data) {
    auto* settling = static_cast<Settling*>(data);
    settling->fallback = 0;
    settling->rest->refocus(settling);
    return G_SOURCE_REMOVE;
}

void CaretRest::refocus(Settling* settling) {
    g_signal_handler_disconnect(settling->view, settling->drawn);
    if (settling->fallback != 0) g_source_remove(settling->fallback);
    run_script(settling->view, refocus_script);
    std::erase_if(settling_, [&](const auto& s) { return s.get() == settling; });
}

gboolean CaretRest::on_timer(gpointer self) {
    auto* rest = static_cast<CaretRest*>(self);
    rest->timer_ = 0;
    const auto idle = steady_clock::now() - rest->last_activity_;
    const auto limit = rest->timeout();
    if (idle < limit) {
        rest->arm(limit - idle);
    } else {
        rest->rest();
    }
    return G_SOURCE_REMOVE;
}

void CaretRest::wake() {
    last_activity_ = steady_clock::now();
    if (resting_) {
        resting_ = false;
        gtk_settings_reset_property(settings_, blink_time);
        for (auto* view : views_) run_script(view, resume_script);
    }
    // One timer at a time; it measures from the last activity when it fires.
    if (timer_ == 0) arm(timeout());
}

void CaretRest::rest() {
    gboolean blinks = TRUE;
    g_object_get(settings_, "gtk-cursor-blink", &blinks, nullptr);
    // Without blinking there is nothing to settle; the next activity arms the timer again.
    if (!blinks) return;
    resting_ = true;
    g_object_set(settings_, blink_time, resting_blink_time, nullptr);
    // The settings reach the web process before the script (both go down the same channel in
    // order), so the restarted caret is timed with the long cycle.
    for (auto* view : views_) {
        webkit_web_view_evaluate_javascript(view, settle_script, -1, nullptr, nullptr, cancellable_,
                                            on_settled, this);
    }
}

void CaretRest::arm(steady_clock::duration after) {
    const auto wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(after),
                                 std::chrono::milliseconds(1), std::chrono::milliseconds(longest_wait));
    timer_ = g_timeout_add(static_cast<guint>(wait.count()), on_timer, this);
}

std::chrono::seconds CaretRest::timeout() const {
    gint seconds = 10;
    g_object_get(settings_, "gtk-cursor-blink-timeout", &seconds, nullptr);
    return std::chrono::seconds(std::max(seconds, 1));
}

}  // namespace zentoka::shell

#pragma once
// Settles the blinking text caret of the windows' pages once the user has left them alone.
//
// GTK's own entries stop blinking after the desktop's `gtk-cursor-blink-timeout` (10 s by
// default) without a key press, a click or a focus change, and start again at the next one.
// WebKit's caret blinks for as long as a field has the focus, and every blink costs a
// repaint of the page and a few display frames in both processes: about half of what the
// quick panel costs while it sits open with its search field focused. So after that many
// seconds without such an event in our windows, the caret rests: the program's
// `gtk-cursor-blink-time` becomes so long that the engine never turns the caret off, and the
// focused field's caret is restarted so that it rests shown (the engine keeps whichever phase
// it was in). The next key press, click or focus change gives the desktop's value back.
//
// A desktop that turned blinking off is left alone: the engine then has its own behaviour.
// Main thread only, like every GTK and WebKit call.

#include <webkit2/webkit2.h>

#include <chrono>
#include <memory>
#include <vector>

namespace zentoka::shell {

class CaretRest {
public:
    explicit CaretRest(GtkSettings* settings);
    ~CaretRest();
    CaretRest(const CaretRest&) = delete;
    CaretRest& operator=(const CaretRest&) = delete;

    // Counts the window's key presses, the view's clicks and the window's focus as activity,
    // and settles the view's caret when resting. Stops by itself when the view goes.
    void watch(GtkWidget* window, WebKitWebView* view);
    // Drops the pair (before the shell destroys them itself).
    void forget(GtkWidget* window, WebKitWebView* view);

    // Whether the caret rests now (the blink time is overridden).
    [[nodiscard]] bool resting() const { return resting_; }

private:
    // A view whose field let its focus go, until the page has been drawn so.
    struct Settling {
        CaretRest* rest;
        WebKitWebView* view;
        gulong drawn = 0;
        guint fallback = 0;
    };

    static gboolean on_activity(GtkWidget* widget, GdkEvent* event, gpointer self);
    static void on_view_gone(gpointer self, GObject* view);
    static gboolean on_timer(gpointer self);

    static void on_settled(GObject* view, GAsyncResult* result, gpointer self);
    static gboolean on_drawn(GtkWidget* view, cairo_t* cr, gpointer settling);
    static gboolean on_fallback(gpointer settling);

    void refocus(Settling* settling);
    void wake();
    void rest();
    void arm(std::chrono::steady_clock::duration after);
    [[nodiscard]] std::chrono::seconds timeout() const;

    GtkSettings* settings_;
    std::vector<WebKitWebView*> views_;
    std::vector<std::unique_ptr<Settling>> settling_;
    // Cancels the scripts' answers still on their way when the rest goes.
    GCancellable* cancellable_;
    std::chrono::steady_clock::time_point last_activity_;
    guint timer_ = 0;
    bool resting_ = false;
};

}  // namespace zentoka::shell

#pragma once
// The text caret in the windows blinks the way GTK's own text fields make it blink: with the
// desktop's timing, for gtk-cursor-blink-timeout seconds after the last key press, click or
// focus change, and then it stays on until the next one.
//
// The engine takes its caret timing from the process's GtkSettings and blinks for as long as a
// field has the focus; with painting kept in the web process every blink is a repaint, and a
// caret the desktop wants steady is even repainted at every frame. So a caret that must stay on
// is given one blink in G_MAXINT milliseconds (weeks): it looks steady and is not drawn again.
// The switch must not catch the caret in its hidden half, where it would then stay: the caret
// is first told not to blink, which the engine answers by showing it at its next blink, and
// once that blink has surely come, it gets the long one.

typedef struct _GtkSettings GtkSettings;
typedef unsigned int guint;

namespace zentoka::shell {

class CaretBlink {
public:
    // Reads the desktop's caret settings from `settings` (kept referenced) and starts the
    // timeout. Main thread only, like everything of GTK.
    explicit CaretBlink(GtkSettings* settings);
    ~CaretBlink();
    CaretBlink(const CaretBlink&) = delete;
    CaretBlink& operator=(const CaretBlink&) = delete;

    // A key press, click or focus change: the caret blinks again, for the timeout from now.
    void woke();

    enum class State { Blinking, Showing, Steady };
    [[nodiscard]] State state() const { return state_; }

private:
    static int on_timer(void* self);
    void set_blink(bool blink);
    void set_time(int ms);
    void start_timer(guint ms);

    GtkSettings* settings_;
    bool desktop_blinks_ = true;
    int blink_ms_ = 1200;
    int timeout_s_ = 10;
    State state_ = State::Blinking;
    guint timer_ = 0;
};

}  // namespace zentoka::shell

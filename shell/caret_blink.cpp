#include "shell/caret_blink.hpp"

#include <gtk/gtk.h>

#include <algorithm>

namespace zentoka::shell {
namespace {

// How long the caret is left without blinking before it gets the long blink: the engine shows
// it at its next blink, at most one blink time away; the rest is room for a busy machine.
constexpr int kShowingMarginMs = 500;
// A desktop's blink time longer than this is taken as this when waiting for the next blink.
constexpr int kLongestBlinkMs = 10'000;

}  // namespace

CaretBlink::CaretBlink(GtkSettings* settings) : settings_(settings) {
    if (settings_ == nullptr) return;
    g_object_ref(settings_);
    gboolean blinks = TRUE;
    g_object_get(settings_, "gtk-cursor-blink", &blinks, "gtk-cursor-blink-time", &blink_ms_,
                 "gtk-cursor-blink-timeout", &timeout_s_, nullptr);
    desktop_blinks_ = blinks != FALSE;
    if (!desktop_blinks_) {
        // Before any page shows a caret, so it starts shown and stays so.
        set_time(G_MAXINT);
        set_blink(true);
        state_ = State::Steady;
        return;
    }
    woke();
}

CaretBlink::~CaretBlink() {
    if (timer_ != 0) g_source_remove(timer_);
    if (settings_ == nullptr) return;
    // The desktop's own timing back, for whatever shows a caret after the windows.
    if (state_ != State::Blinking) {
        set_time(blink_ms_);
        set_blink(desktop_blinks_);
    }
    g_object_unref(settings_);
}

void CaretBlink::woke() {
    if (settings_ == nullptr || !desktop_blinks_) return;
    if (state_ == State::Steady) set_time(blink_ms_);
    if (state_ == State::Showing) set_blink(true);
    state_ = State::Blinking;
    start_timer(static_cast<guint>(timeout_s_ > 0 ? timeout_s_ : 1) * 1000U);
}

int CaretBlink::on_timer(void* self) {
    auto* caret = static_cast<CaretBlink*>(self);
    caret->timer_ = 0;
    if (caret->state_ == State::Blinking) {
        caret->set_blink(false);
        caret->state_ = State::Showing;
        caret->start_timer(
            static_cast<guint>(std::clamp(caret->blink_ms_, 0, kLongestBlinkMs) + kShowingMarginMs));
    } else if (caret->state_ == State::Showing) {
        // The long blink first: told to blink with the desktop's time, the caret could hide.
        caret->set_time(G_MAXINT);
        caret->set_blink(true);
        caret->state_ = State::Steady;
    }
    return G_SOURCE_REMOVE;
}

void CaretBlink::set_blink(bool blink) {
    g_object_set(settings_, "gtk-cursor-blink", blink ? TRUE : FALSE, nullptr);
}

void CaretBlink::set_time(int ms) { g_object_set(settings_, "gtk-cursor-blink-time", ms, nullptr); }

void CaretBlink::start_timer(guint ms) {
    if (timer_ != 0) g_source_remove(timer_);
    timer_ = g_timeout_add(ms, on_timer, this);
}

}  // namespace zentoka::shell

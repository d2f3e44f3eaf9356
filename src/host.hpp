#pragma once
// What the core needs of the application shell: events to the pages, the windows and the
// main thread. The GTK shell implements it; tests and the test host use doubles.

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/hotkey.hpp"

namespace zentoka {

// Screen geometry in physical pixels.
struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Monitor {
    // The part of the monitor that panels and docks leave free.
    Rect work_area;
    double scale = 1.0;
};

class Host {
public:
    virtual ~Host() = default;

    // Sends an event to the pages of one window, or of every window when `window` is empty.
    // `payload_json` is the event's JSON payload ("null" for none). Callable from any thread.
    virtual void emit(std::string_view event, std::string payload_json, std::string_view window = {}) = 0;

    // Window operations by label; unknown labels and failures are ignored. Main thread only.
    virtual void show_window(std::string_view label) = 0;
    virtual void hide_window(std::string_view label) = 0;
    virtual void unminimize_window(std::string_view label) = 0;
    virtual void focus_window(std::string_view label) = 0;
    // False for an unknown label.
    [[nodiscard]] virtual bool window_visible(std::string_view label) = 0;

    // Size and position in physical pixels, and centring on the window's current screen.
    // Failures are ignored. Main thread only. A host without screens does nothing.
    virtual void set_window_size(std::string_view /*label*/, int /*width*/, int /*height*/) {}
    virtual void set_window_position(std::string_view /*label*/, int /*x*/, int /*y*/) {}
    virtual void center_window(std::string_view /*label*/) {}

    // The monitor queries, in physical pixels; none where the host has no screens. Main thread.
    [[nodiscard]] virtual std::optional<Point> cursor_position() { return std::nullopt; }
    [[nodiscard]] virtual std::optional<Monitor> monitor_at(Point /*point*/) { return std::nullopt; }
    [[nodiscard]] virtual std::optional<Monitor> primary_monitor() { return std::nullopt; }

    // The system-wide hot-key plug-in: registers one more hot key, or says why it cannot;
    // unregisters every hot key. Main thread only.
    [[nodiscard]] virtual std::expected<void, shell::HotKeyError> register_hotkey(
        const shell::HotKey& /*key*/) {
        return std::unexpected(shell::HotKeyError::NoPlugin);
    }
    virtual void unregister_hotkeys() {}

    // Runs `fn` on the main thread (soon, never inline). Callable from any thread.
    virtual void run_on_main(std::function<void()> fn) = 0;
    // Runs `fn` on the main thread once `delay` has passed, unless the host has gone by then:
    // the host owns the timer. A host without timers runs it at the next turn instead.
    virtual void run_on_main_after(std::chrono::milliseconds /*delay*/, std::function<void()> fn) {
        run_on_main(std::move(fn));
    }
    // Runs, once and without waiting, what is queued for the main thread. For quitting, when
    // the event loop no longer turns by itself; main thread only.
    virtual void turn_main_loop() {}

    // Ends the event loop through the normal quit path.
    virtual void quit() = 0;
};

}  // namespace zentoka

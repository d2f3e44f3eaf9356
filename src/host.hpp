#pragma once
// What the core needs of the application shell: events to the pages, the windows and the
// main thread. The GTK shell implements it; tests and the test host use doubles.

#include <functional>
#include <string>
#include <string_view>

namespace zentoka {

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

    // Runs `fn` on the main thread (soon, never inline). Callable from any thread.
    virtual void run_on_main(std::function<void()> fn) = 0;

    // Ends the event loop through the normal quit path.
    virtual void quit() = 0;
};

}  // namespace zentoka

#include "quick.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace zentoka {

std::atomic<std::uint64_t> QUICK_SHOWN{0};

namespace {

constexpr double WIDTH = 420;
constexpr double HEIGHT = 640;

// Nearest whole pixel, halves away from zero.
int round_px(double value) { return static_cast<int>(std::lround(value)); }

}  // namespace

Rect quick_frame(const Monitor& monitor) {
    const Rect& area = monitor.work_area;
    const int width = round_px(WIDTH * monitor.scale);
    const int height = round_px(std::min(HEIGHT * monitor.scale, static_cast<double>(area.height)));
    const int y = area.y + round_px((area.height - height) / 2.0);
    return {area.x, y, width, height};
}

void toggle_quick(Host& host, const Later& later) {
    // The shell's answer for a label it does not know is "not visible"; show and hide ignore it.
    if (host.window_visible("quick")) {
        dismiss_quick(host, later);
        return;
    }
    QUICK_SHOWN.fetch_add(1);

    std::optional<Monitor> monitor;
    if (auto cursor = host.cursor_position()) monitor = host.monitor_at(*cursor);
    if (!monitor) monitor = host.primary_monitor();
    if (monitor) {
        const Rect frame = quick_frame(*monitor);
        host.set_window_size("quick", frame.width, frame.height);
        host.set_window_position("quick", frame.x, frame.y);
    } else {
        host.center_window("quick");
    }
    host.show_window("quick");
    host.focus_window("quick");
    host.emit("quick-opened", "null", "quick");
}

void dismiss_quick(Host& host) { dismiss_quick(host, {}); }

void dismiss_quick(Host& host, const Later& later) {
    host.emit("quick-dismiss", "null", "quick");
    const std::uint64_t seen = QUICK_SHOWN.load();
    // Compared on the main thread, where a summons raises the counter, so a summons within the
    // delay is never hidden by this stale dismissal.
    auto hide = [&host, seen] {
        if (QUICK_SHOWN.load() == seen) host.hide_window("quick");
    };
    if (!later) {
        host.run_on_main_after(QUICK_HIDE_DELAY, std::move(hide));
        return;
    }
    later(QUICK_HIDE_DELAY, [&host, seen, hide = std::move(hide)] {
        if (QUICK_SHOWN.load() == seen) host.run_on_main(hide);
    });
}

void on_hotkey(Host& host, const shell::HotKey& /*key*/, shell::KeyState state) {
    if (state == shell::KeyState::Pressed) toggle_quick(host);
}

namespace commands {

void hide_quick(Host& host) { host.hide_window("quick"); }

}  // namespace commands
}  // namespace zentoka

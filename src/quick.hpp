#pragma once
// The quick-access window: summoned and sent away by the hot key, placed at the left edge of
// the monitor under the pointer, hidden by the panel itself or, as a fallback, 900 ms later.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "host.hpp"
#include "shell/hotkey.hpp"

namespace zentoka {

// Raised each time the quick window is shown; a delayed hide acts only if it has not moved.
extern std::atomic<std::uint64_t> QUICK_SHOWN;

// How long the panel has to play its closing before the window is hidden anyway.
inline constexpr std::chrono::milliseconds QUICK_HIDE_DELAY{900};

// Runs a job after a delay, on some thread of its choosing; tests run them when they like.
// Without one, the delay is a timer of the host's main loop (Host::run_on_main_after).
using Later = std::function<void(std::chrono::milliseconds delay, std::function<void()> job)>;

// The quick window's frame on a monitor, in physical pixels: 420 wide, 640 high at most, at the
// left edge of the work area and centred vertically.
[[nodiscard]] Rect quick_frame(const Monitor& monitor);

// Shows the quick window on the pointer's monitor, or dismisses it when it is visible.
void toggle_quick(Host& host, const Later& later = {});

// Asks the panel to close and hides the window after QUICK_HIDE_DELAY unless it was summoned
// again meanwhile.
void dismiss_quick(Host& host);
void dismiss_quick(Host& host, const Later& later);

// The hot-key handler: each press toggles the quick window; releases do nothing.
void on_hotkey(Host& host, const shell::HotKey& key, shell::KeyState state);

namespace commands {
// Hides the quick window at once.
void hide_quick(Host& host);
}  // namespace commands

}  // namespace zentoka

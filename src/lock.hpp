#pragma once
// The auto-lock thread: locks the app once it has been left for the chosen delay.

#include <chrono>
#include <expected>
#include <memory>
#include <string>

namespace zentoka {

class Core;
class Host;

// Starts Core's auto-lock thread, which runs until Core::stop: once a second (on the clock in
// place) it checks the idle time. A second start does nothing.
[[nodiscard]] std::expected<void, std::string> start_auto_lock(const std::shared_ptr<Core>& core, Host& host);

// One check of the auto-lock thread at `now`: locks when the lock is on, the app unlocked,
// and it was left at least the auto-lock delay ago (in whole seconds).
void auto_lock_tick(Core& core, Host& host, std::chrono::steady_clock::time_point now);

}  // namespace zentoka

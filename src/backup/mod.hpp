#pragma once
// The encrypted backup's runtime state, the lock guard of commands, and the background
// upload and pull that start-up, the window events and the commands ask for.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "mutex.hpp"

namespace zentoka {

class Core;
class Host;

// The small mutable part of the backup's state.
struct BackupInner {
    // The error code of the last failed backup work the pages should see.
    std::optional<std::string> message;
    // An upload fell due while the app was locked.
    bool pending = false;
};

// One per process, inside Core; created empty.
struct Backup {
    Mutex<BackupInner> inner;
    // Raised by every schedule; a delayed upload runs only while it still holds its value.
    std::atomic<std::uint64_t> generation{0};
};

namespace backup {

// The lock guard of commands: the error text "locked" while the app is locked.
[[nodiscard]] std::expected<void, std::string> ensure_unlocked(Core& core);

// Asks for an upload after `delay_secs`; returns at once.
void schedule_after(Core& core, Host& host, std::uint64_t delay_secs);
// Looks for a newer backup elsewhere and merges it; returns at once.
void pull(Core& core, Host& host);

}  // namespace backup
}  // namespace zentoka

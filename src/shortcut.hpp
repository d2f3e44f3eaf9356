#pragma once
// The system-wide hot key of the quick-access window and its registration status.

#include <string>

#include "mutex.hpp"

namespace zentoka {

class Core;
class Host;

// The hot key in its printed form ("shift+super+Space"); the hot-key plug-in's own value
// takes its place once the plug-in exists.
struct HotKey {
    std::string text = "shift+super+Space";
};

struct Status {
    HotKey hotkey;
    // Whether the last attempt to register `hotkey` succeeded.
    bool ok = false;
};

// The `shortcut` member of Core: the default hot key, unregistered, until start-up registers it.
class QuickShortcut {
public:
    [[nodiscard]] bool ok();
    [[nodiscard]] std::string text();
    [[nodiscard]] Mutex<Status>::Guard lock() { return status_.lock(); }

private:
    Mutex<Status> status_;
};

namespace shortcut {

// Start-up: registers the stored or default hot key and records the outcome in Core.
void register_at_start(Core& core, Host& host);

}  // namespace shortcut
}  // namespace zentoka

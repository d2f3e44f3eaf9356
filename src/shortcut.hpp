#pragma once
// The system-wide hot key of the quick-access window and its registration status.

#include <expected>
#include <string>
#include <string_view>

#include "mutex.hpp"
#include "shell/hotkey.hpp"

namespace zentoka {

class Core;
class Host;

using HotKey = shell::HotKey;

namespace shortcut {
// ⌘⇧Space: "shift+super+Space".
[[nodiscard]] HotKey default_hotkey();
}  // namespace shortcut

struct Status {
    HotKey hotkey = shortcut::default_hotkey();
    // Whether the last attempt to register `hotkey` succeeded.
    bool ok = false;
};

// The `shortcut` member of Core: the default hot key, unregistered, until start-up registers it.
class QuickShortcut {
public:
    [[nodiscard]] bool ok();
    // The printed form of the registered hot key.
    [[nodiscard]] std::string text();
    [[nodiscard]] Mutex<Status>::Guard lock() { return status_.lock(); }

private:
    Mutex<Status> status_;
};

namespace shortcut {

enum class Error {
    Unusable,       // the text is not a hot key
    NeedsModifier,  // neither ⌘, ⌃ nor ⌥, and not a function key
    Taken,          // the system refused to register it
};

// The message the page shows for each error.
[[nodiscard]] std::string_view text(Error error);

// A hot-key text as the user may choose it.
[[nodiscard]] std::expected<HotKey, Error> parse(std::string_view text);

// Start-up: registers the stored hot key (the default when there is none or it does not
// parse) and records the outcome in Core.
void register_at_start(Core& core, Host& host);

// Replaces the registered hot key. Refused: the previous one is registered again and kept.
[[nodiscard]] std::expected<void, Error> replace(Core& core, Host& host, const HotKey& key);

// Unregisters every hot key; resuming registers the kept one again and records the outcome.
void pause(Core& core, Host& host, bool paused);

}  // namespace shortcut
}  // namespace zentoka

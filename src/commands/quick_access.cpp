/*
 * Shows and hides windows and changes the quick-access key for the page. Only set_quick_shortcut
 * writes a setting; the others act through the host or the shortcut code.
 */
#include "commands/quick_access.hpp"

#include "core.hpp"
#include "host.hpp"
#include "quick.hpp"
#include "shortcut.hpp"

namespace zentoka::commands {

// The Host argument picks the window helper of the same name, so this is not a recursive call.
Outcome hide_quick(Call& call) {
    hide_quick(call.host);
    return nullptr;
}

Outcome open_main(Call& call) {
    hide_quick(call.host);
    show_main(call.host);
    return nullptr;
}

// No argument means the default key. Text that does not parse returns before the working key is
// touched, and a key that replace() refuses is never stored.
Outcome set_quick_shortcut(Call& call) {
    const auto& argument = call.args.optional_text(0);
    HotKey key = shortcut::default_hotkey();
    if (argument) {
        auto parsed = shortcut::parse(*argument);
        if (!parsed) return std::unexpected(std::string(shortcut::text(parsed.error())));
        key = std::move(*parsed);
    }
    if (auto replaced = shortcut::replace(*call.core, call.host, key); !replaced) {
        return std::unexpected(std::string(shortcut::text(replaced.error())));
    }
    // The new key already works for this run; a failed write only loses it at the next start.
    auto store = call.core->store.lock();
    if (auto written = store->set_setting("quickShortcut", shell::print_hotkey(key)); !written) {
        return std::unexpected(written.error().message);
    }
    return nullptr;
}

Outcome pause_quick_shortcut(Call& call) {
    shortcut::pause(*call.core, call.host, call.args.boolean(0));
    return nullptr;
}

}  // namespace zentoka::commands

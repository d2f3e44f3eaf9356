/*
 * Keeps one global hot key registered with the host and records in core.shortcut which key it is
 * and whether registration succeeded. Text passes through parse before it becomes a key;
 * register_at_start, replace and pause then drive the host. The "quickShortcut" setting is only
 * read here, so replace alone does not outlast a restart.
 */
#include "shortcut.hpp"

#include <optional>

#include "core.hpp"
#include "host.hpp"

namespace zentoka {

bool QuickShortcut::ok() { return lock()->ok; }

std::string QuickShortcut::text() { return shell::print_hotkey(lock()->hotkey); }

namespace shortcut {

namespace {

bool is_function_key(const HotKey& key) {
    // F1 to F20 stand alone; the parser writes them as "F" and a number without a leading zero.
    if (key.code.size() < 2 || key.code.size() > 3 || key.code[0] != 'F') return false;
    int n = 0;
    for (char c : key.code.substr(1)) {
        if (c < '0' || c > '9') return false;
        // At most two digits get here, so n cannot overflow: "F12" gives 1, then 12; "F0" and
        // "F21" fail the range below.
        n = n * 10 + (c - '0');
    }
    return n >= 1 && n <= 20;
}

}  // namespace

HotKey default_hotkey() { return {shell::SHIFT | shell::SUPER, "Space"}; }

std::string_view text(Error error) {
    switch (error) {
        case Error::Unusable:
            return "このキーは使えません。";
        case Error::NeedsModifier:
            return "⌘・⌃・⌥ のどれかと組み合わせてください。";
        case Error::Taken:
            return "このキーはほかのアプリかシステムが使っています。別の組み合わせにしてください。";
    }
    return "このキーは使えません。";
}

std::expected<HotKey, Error> parse(std::string_view text) {
    auto key = shell::parse_hotkey(text);
    if (!key) return std::unexpected(Error::Unusable);
    constexpr auto held = shell::SUPER | shell::CONTROL | shell::ALT;
    // Shift is not in the mask: Shift with a letter is refused, Shift with F5 passes.
    if ((key->modifiers & held) == 0 && !is_function_key(*key)) return std::unexpected(Error::NeedsModifier);
    return std::move(*key);
}

void register_at_start(Core& core, Host& host) {
    std::optional<std::string> stored;
    {
        auto store = core.store.lock();
        stored = store->setting("quickShortcut");
    }
    HotKey key = default_hotkey();
    if (stored) {
        // Unusable stored text leaves the default key in place.
        if (auto parsed = parse(*stored)) key = std::move(*parsed);
    }
    const bool ok = host.register_hotkey(key).has_value();
    auto status = core.shortcut.lock();
    status->hotkey = std::move(key);
    status->ok = ok;
}

std::expected<void, Error> replace(Core& core, Host& host, const HotKey& key) {
    auto status = core.shortcut.lock();
    host.unregister_hotkeys();
    if (!host.register_hotkey(key)) {
        // The old key is already unregistered, so it is put back; ok turns false if that fails
        // too.
        status->ok = host.register_hotkey(status->hotkey).has_value();
        return std::unexpected(Error::Taken);
    }
    status->hotkey = key;
    status->ok = true;
    return {};
}

void pause(Core& core, Host& host, bool paused) {
    host.unregister_hotkeys();
    // Pausing leaves hotkey and ok untouched, so resuming knows what to register.
    if (paused) return;
    auto status = core.shortcut.lock();
    status->ok = host.register_hotkey(status->hotkey).has_value();
}

}  // namespace shortcut
}  // namespace zentoka

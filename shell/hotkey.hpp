#pragma once
// Hot-key values of the shell's system-wide hot-key plug-in and their text form
// ("shift+super+Space"): modifier names, then the key's physical code as the pages' recorder
// writes it (KeyboardEvent.code: "KeyA", "Digit1", "F5", "Space", "ArrowUp", ...).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zentoka::shell {

// Modifier bits; printed in this order.
enum Modifier : std::uint8_t {
    SHIFT = 1,
    CONTROL = 2,
    ALT = 4,
    SUPER = 8,
};

struct HotKey {
    std::uint8_t modifiers = 0;
    // The key's canonical code name, e.g. "Space".
    std::string code;

    friend bool operator==(const HotKey&, const HotKey&) = default;
};

enum class KeyState { Pressed, Released };

enum class HotKeyError {
    Malformed,      // the text is not modifiers and one known key
    Taken,          // another client holds the key (the X server answered BadAccess)
    NoX11,          // no X11 display to grab on (a Wayland-only session, say)
    NotOnKeyboard,  // the keyboard map has no key for it
    NoPlugin,       // the shell was built without the plug-in
};

[[nodiscard]] std::string_view text(HotKeyError error);

// Reads a hot-key text. Modifier names are taken in any order and letter case ("ctrl",
// "cmd", "command", "meta", "option" too); the key name is taken in any letter case.
[[nodiscard]] std::expected<HotKey, HotKeyError> parse_hotkey(std::string_view text);
// The printed form: "shift", "control", "alt", "super" in this order, then the key code.
[[nodiscard]] std::string print_hotkey(const HotKey& key);
// The X keysym of a canonical key code (0 for none).
[[nodiscard]] unsigned long hotkey_keysym(std::string_view code);

}  // namespace zentoka::shell

/*
 * Turns hot-key texts into modifier bits plus a key code, prints them back, and maps a key code to
 * an X keysym. Parsing splits the text at plus signs, matches what comes before the last part
 * against a modifier table, and accepts the last part only if the keysym lookup knows it. The
 * spelling is then normalised, so texts that differ in letter case, modifier order or modifier
 * alias compare equal once parsed. The code keeps no mutable state: its tables are constants and
 * its functions work on their arguments alone.
 */
#include "shell/hotkey.hpp"

#include <X11/keysym.h>

#include <array>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

namespace zentoka::shell {

namespace {

// The code is a view into a string literal for table entries. It stays empty for keys that key_of
// works out by pattern, so take those spellings from canonical() instead.
struct Named {
    std::string_view code;
    unsigned long keysym;
};

// Codes that are neither letters, digits, function keys nor numpad digits.
constexpr std::array NAMED{
    Named{"Space", XK_space},
    Named{"Enter", XK_Return},
    Named{"Tab", XK_Tab},
    Named{"Backspace", XK_BackSpace},
    Named{"Delete", XK_Delete},
    Named{"Escape", XK_Escape},
    Named{"Insert", XK_Insert},
    Named{"Home", XK_Home},
    Named{"End", XK_End},
    Named{"PageUp", XK_Prior},
    Named{"PageDown", XK_Next},
    Named{"ArrowLeft", XK_Left},
    Named{"ArrowRight", XK_Right},
    Named{"ArrowUp", XK_Up},
    Named{"ArrowDown", XK_Down},
    Named{"Minus", XK_minus},
    Named{"Equal", XK_equal},
    Named{"BracketLeft", XK_bracketleft},
    Named{"BracketRight", XK_bracketright},
    Named{"Backslash", XK_backslash},
    Named{"Semicolon", XK_semicolon},
    Named{"Quote", XK_apostrophe},
    Named{"Comma", XK_comma},
    Named{"Period", XK_period},
    Named{"Slash", XK_slash},
    Named{"Backquote", XK_grave},
    Named{"IntlYen", XK_yen},
    Named{"IntlRo", XK_underscore},
    Named{"PrintScreen", XK_Print},
    Named{"ScrollLock", XK_Scroll_Lock},
    Named{"Pause", XK_Pause},
    Named{"ContextMenu", XK_Menu},
    Named{"NumpadAdd", XK_KP_Add},
    Named{"NumpadSubtract", XK_KP_Subtract},
    Named{"NumpadMultiply", XK_KP_Multiply},
    Named{"NumpadDivide", XK_KP_Divide},
    Named{"NumpadDecimal", XK_KP_Decimal},
    Named{"NumpadEnter", XK_KP_Enter},
};

struct ModifierName {
    std::string_view name;
    Modifier bit;
};

// Several names share one bit, so an alias is accepted on input but printed under a single name:
// "cmd+KeyA" comes back as "super+KeyA".
constexpr std::array MODIFIER_NAMES{
    ModifierName{"shift", SHIFT}, ModifierName{"control", CONTROL}, ModifierName{"ctrl", CONTROL},
    ModifierName{"alt", ALT},     ModifierName{"option", ALT},      ModifierName{"super", SUPER},
    ModifierName{"cmd", SUPER},   ModifierName{"command", SUPER},   ModifierName{"meta", SUPER},
};

// ASCII only and independent of the locale; bytes of multi-byte characters pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && same(text.substr(0, prefix.size()), prefix);
}

std::optional<unsigned> small_number(std::string_view digits, unsigned low, unsigned high) {
    // No sign, no leading zero: "F05" is not a key.
    if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // Parsing stops at the first non-digit, so "5x" reads as 5 with the end short of the text and
    // is refused here. A number too large for unsigned arrives as an error.
    if (error != std::errc() || end != digits.data() + digits.size() || value < low || value > high) {
        return std::nullopt;
    }
    return value;
}

// The canonical code and its keysym for a key name in any letter case.
std::optional<Named> key_of(std::string_view name) {
    for (const auto& named : NAMED) {
        if (same(named.code, name)) return named;
    }
    if (name.size() == 4 && starts_with(name, "Key")) {
        const char c = lower(name[3]);
        // Letter keysyms are consecutive, so "KeyC" gives XK_a + 2. The unshifted letter is used
        // whatever the case of the input.
        if (c >= 'a' && c <= 'z') return Named{"", XK_a + static_cast<unsigned long>(c - 'a')};
    }
    if (name.size() == 6 && starts_with(name, "Digit") && name[5] >= '0' && name[5] <= '9') {
        return Named{"", XK_0 + static_cast<unsigned long>(name[5] - '0')};
    }
    if (name.size() == 7 && starts_with(name, "Numpad") && name[6] >= '0' && name[6] <= '9') {
        return Named{"", XK_KP_0 + static_cast<unsigned long>(name[6] - '0')};
    }
    if (starts_with(name, "F")) {
        // "F12" gives XK_F1 + 11. A name such as "Foo" has no number after the F and falls through
        // to no key.
        if (auto n = small_number(name.substr(1), 1, 24)) return Named{"", XK_F1 + (*n - 1)};
    }
    return std::nullopt;
}

// Expects a name key_of has accepted; it only repairs letter case and does not check the name
// again.
std::string canonical(std::string_view name) {
    for (const auto& named : NAMED) {
        if (same(named.code, name)) return std::string(named.code);
    }
    std::string out(name);
    // "keya" -> "KeyA", "digit1" -> "Digit1", "numpad1" -> "Numpad1", "f5" -> "F5".
    for (std::string_view prefix : {"Key", "Digit", "Numpad", "F"}) {
        if (starts_with(name, prefix)) {
            out.replace(0, prefix.size(), prefix);
            // The prefix was replaced by one of equal length, so index 3 is still the letter:
            // "keya" is "Keya" by now and becomes "KeyA".
            if (prefix == "Key") out[3] = static_cast<char>(out[3] - (out[3] >= 'a' ? 'a' - 'A' : 0));
            break;
        }
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::string_view text(HotKeyError error) {
    switch (error) {
        case HotKeyError::Malformed:
            return "the hot key is not modifiers and one known key";
        case HotKeyError::Taken:
            return "another application holds the hot key";
        case HotKeyError::NoX11:
            return "no X11 display to register the hot key on";
        case HotKeyError::NotOnKeyboard:
            return "the keyboard has no such key";
        case HotKeyError::NoPlugin:
            return "the hot-key plug-in is not installed";
    }
    // Reached only by a value outside the enumerators, since the switch returns for each of them.
    return "hot-key error";
}

std::expected<HotKey, HotKeyError> parse_hotkey(std::string_view text) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t plus = text.find('+', start);
        // The last part has no plus after it, so npos is passed on as the length and takes the
        // rest of the text.
        parts.push_back(trim(text.substr(start, plus == std::string_view::npos ? plus : plus - start)));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    HotKey key;
    // There is at least one part even for empty text. An empty last part, as in "shift+", matches
    // no key and ends as Malformed.
    const std::string_view name = parts.back();
    parts.pop_back();
    for (std::string_view part : parts) {
        bool known = false;
        for (const auto& modifier : MODIFIER_NAMES) {
            if (same(modifier.name, part)) {
                // A modifier named twice, even through an alias as in "ctrl+control+KeyA", sets
                // the same bit again and is no error.
                key.modifiers |= modifier.bit;
                known = true;
            }
        }
        if (!known) return std::unexpected(HotKeyError::Malformed);
    }
    if (!key_of(name)) return std::unexpected(HotKeyError::Malformed);
    key.code = canonical(name);
    return key;
}

std::string print_hotkey(const HotKey& key) {
    std::string out;
    for (auto [bit, name] : {std::pair{SHIFT, "shift"}, std::pair{CONTROL, "control"}, std::pair{ALT, "alt"},
                             std::pair{SUPER, "super"}}) {
        // Bits 9 (SHIFT and SUPER) with "Space" print as "shift+super+Space"; without modifiers
        // the code stands alone.
        if ((key.modifiers & bit) != 0) {
            out += name;
            out += '+';
        }
    }
    return out + key.code;
}

unsigned long hotkey_keysym(std::string_view code) {
    auto key = key_of(code);
    return key ? key->keysym : 0;
}

}  // namespace zentoka::shell

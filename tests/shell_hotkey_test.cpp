// Hot-key texts of the shell's hot-key plug-in: what the settings recorder writes
// (modifiers then KeyboardEvent.code) reads back and prints in one canonical form.

#include <X11/keysym.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/hotkey.hpp"

namespace zentoka::shell {
namespace {

// parse_hotkey splits the text into a modifier bit mask and a key code, and print_hotkey puts them
// together again. Checking mask, code and printed text apart shows which half went wrong.
TEST(HotKeyText, ParsesAndPrintsCanonically) {
    struct Case {
        std::string text;
        std::uint8_t modifiers;
        std::string code;
        std::string printed;
    };
    // Printing uses the fixed order shift, control, alt, super. On reading, ctrl stands for
    // control, option for alt, and cmd, command and meta for super, with spaces around the plus
    // sign ignored: "option+meta+digit7" prints as "alt+super+Digit7". A key without modifiers is
    // accepted here; whether it may serve as a shortcut is decided by shortcut::parse.
    const std::vector<Case> cases{
        {"shift+super+Space", SHIFT | SUPER, "Space", "shift+super+Space"},
        // The recorder's order and every modifier.
        {"shift+control+alt+super+KeyK", SHIFT | CONTROL | ALT | SUPER, "KeyK",
         "shift+control+alt+super+KeyK"},
        // Any order and letter case in, the canonical form out.
        {"Super+SHIFT+space", SHIFT | SUPER, "Space", "shift+super+Space"},
        {"ctrl+cmd+keya", CONTROL | SUPER, "KeyA", "control+super+KeyA"},
        {"option+meta+digit7", ALT | SUPER, "Digit7", "alt+super+Digit7"},
        {"command + ArrowUp", SUPER, "ArrowUp", "super+ArrowUp"},
        {"F5", 0, "F5", "F5"},
        {"shift+f12", SHIFT, "F12", "shift+F12"},
        {"F24", 0, "F24", "F24"},
        {"alt+Numpad3", ALT, "Numpad3", "alt+Numpad3"},
        {"control+Backquote", CONTROL, "Backquote", "control+Backquote"},
        {"super+IntlYen", SUPER, "IntlYen", "super+IntlYen"},
        // A modifier named twice is still one modifier.
        {"shift+shift+KeyB", SHIFT, "KeyB", "shift+KeyB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto key = parse_hotkey(c.text);
        // Has to stop the test on failure, because the lines below dereference key.
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->modifiers, c.modifiers);
        EXPECT_EQ(key->code, c.code);
        EXPECT_EQ(print_hotkey(*key), c.printed);
        EXPECT_EQ(parse_hotkey(c.printed), key);  // the printed form reads back the same
    }
}

TEST(HotKeyText, RefusesWhatIsNotModifiersAndOneKey) {
    // The refused texts lack a key, name two keys, use a modifier as the key or leave a part
    // between plus signs empty. Function keys run from F1 to F24 and take no leading zero, hence
    // F0, F25 and F05.
    for (const char* text : {"", "+", "shift+", "shift", "super+", "super+Spacebar", "hyper+Space",
                             "super+Key", "super+KeyAB", "super+Key1", "F0", "F25", "F05", "super+Digit",
                             "super+Space+KeyA", "ShiftLeft", "super+MetaLeft", "super+ +Space"}) {
        SCOPED_TRACE(text);
        auto key = parse_hotkey(text);
        ASSERT_FALSE(key.has_value());
        EXPECT_EQ(key.error(), HotKeyError::Malformed);
    }
}

TEST(HotKeyText, KeysMapToTheirX11Keysyms) {
    struct Case {
        std::string code;
        unsigned long keysym;
    };
    // Letters map to the lower-case keysym, and keypad digits to the keypad's own keysyms, not to
    // those of the digit row. XK_Next is X11's name for Page Down. An unknown code gives 0, which
    // is NoSymbol in X11.
    for (const auto& c : std::vector<Case>{{"Space", XK_space},
                                           {"KeyA", XK_a},
                                           {"KeyZ", XK_z},
                                           {"Digit0", XK_0},
                                           {"F1", XK_F1},
                                           {"F20", XK_F20},
                                           {"Numpad9", XK_KP_9},
                                           {"Enter", XK_Return},
                                           {"PageDown", XK_Next},
                                           {"Quote", XK_apostrophe},
                                           {"Nothing", 0}}) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(hotkey_keysym(c.code), c.keysym);
    }
}

}  // namespace
}  // namespace zentoka::shell

#pragma once
// A user at the X display: finds a top-level window by its title and presses keys on it.
// Kept apart so Xlib's macros stay out of the tests.

#include <memory>
#include <string>

namespace zentoka::test {

class X11Driver {
public:
    enum class Key { returnKey, escape };

    X11Driver();  // the display named by DISPLAY
    ~X11Driver();
    X11Driver(const X11Driver&) = delete;
    X11Driver& operator=(const X11Driver&) = delete;

    [[nodiscard]] bool connected() const;
    // Whether a mapped, viewable top-level window with this title exists; remembers it.
    [[nodiscard]] bool findWindow(const std::string& title);
    // Focuses the remembered window and presses and releases the key there.
    void press(Key key);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace zentoka::test

/*
 * Acts on another program's window through one Xlib connection, which is opened at construction
 * and closed at destruction. A search stores the matching window, and key presses go to that
 * stored window, so a press before a successful search does nothing. A completed search without a
 * match clears the stored window. When no display could be opened, searches return false and
 * presses are ignored.
 */
#include "doubles/x11_driver.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace zentoka::test {

struct X11Driver::State {
    Display* display = nullptr;
    Window window = 0;
};

X11Driver::X11Driver() : state_(std::make_unique<State>()) { state_->display = XOpenDisplay(nullptr); }

X11Driver::~X11Driver() {
    if (state_->display != nullptr) XCloseDisplay(state_->display);
}

bool X11Driver::connected() const { return state_->display != nullptr; }

bool X11Driver::findWindow(const std::string& title) {
    Display* display = state_->display;
    if (display == nullptr) return false;
    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root, &parent, &children, &count) == 0) return false;
    Window found = 0;
    // Looks at the root's direct children only, so a window that a window manager has put inside a
    // frame is missed.
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
            XWindowAttributes attributes{};
            if (title == name && XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                attributes.map_state == IsViewable) {
                found = children[i];
            }
            XFree(name);
        }
    }
    if (children != nullptr) XFree(children);
    state_->window = found;
    return found != 0;
}

void X11Driver::press(Key key) {
    Display* display = state_->display;
    if (display == nullptr || state_->window == 0) return;
    XSetInputFocus(display, state_->window, RevertToParent, CurrentTime);
    const KeyCode code = XKeysymToKeycode(display, key == Key::escape ? XK_Escape : XK_Return);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    // Xlib buffers requests and nothing here waits for a reply, so without the flush the key
    // events could stay unsent.
    XFlush(display);
}

}  // namespace zentoka::test

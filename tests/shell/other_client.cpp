// Another X client that holds control+alt+J, for the hot-key test. Kept in a file of its own:
// Xlib's macros (None, Bool, Status) clash with GoogleTest and the core's names.

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace zentoka::shell {

void* hold_control_alt_j() {
    Display* other = XOpenDisplay(nullptr);
    if (other == nullptr) return nullptr;
    XGrabKey(other, XKeysymToKeycode(other, XK_j), ControlMask | Mod1Mask, DefaultRootWindow(other), True,
             GrabModeAsync, GrabModeAsync);
    XSync(other, False);
    return other;
}

void let_go(void* client) {
    if (client != nullptr) XCloseDisplay(static_cast<Display*>(client));
}

}  // namespace zentoka::shell

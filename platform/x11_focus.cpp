#include "platform/x11_focus.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

// Xlib and XInput2 last: their macros would break other headers.
#include <X11/extensions/XInput2.h>

namespace zentoka::platform::x11_focus {
namespace {

bool g_watching = false;
bool g_lost_to_grab = false;

// Notes where a grab begins and ends. Core and XInput2 focus events carry the same modes (XI2
// adds the passive grab of a grabbed key); focus moves while a grab lasts change nothing.
void note_mode(int mode) {
    switch (mode) {
        case XINotifyGrab:
        case XINotifyPassiveGrab:
            g_lost_to_grab = true;
            break;
        case XINotifyNormal:
        case XINotifyUngrab:
        case XINotifyPassiveUngrab:
            g_lost_to_grab = false;
            break;
        default:  // XINotifyWhileGrabbed
            break;
    }
}

// Sees every X event before GDK turns it into its own (GDK has already fetched the data of
// XInput2 events by then).
GdkFilterReturn on_x_event(GdkXEvent* native, GdkEvent*, gpointer) {
    const auto* event = static_cast<const XEvent*>(native);
    if (event->type == FocusIn || event->type == FocusOut) {
        note_mode(event->xfocus.mode);
    } else if (event->type == GenericEvent && event->xcookie.data != nullptr &&
               (event->xcookie.evtype == XI_FocusIn || event->xcookie.evtype == XI_FocusOut)) {
        note_mode(static_cast<const XIFocusOutEvent*>(event->xcookie.data)->mode);
    }
    return GDK_FILTER_CONTINUE;
}

}  // namespace

void watch() {
    if (g_watching) return;
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
    g_watching = true;
    gdk_window_add_filter(nullptr, &on_x_event, nullptr);
}

bool lost_to_grab() { return g_lost_to_grab; }

bool input_focus_is_ours() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(GDK_DISPLAY_XDISPLAY(display), &focus, &revert);
    if (focus == None || focus == PointerRoot) return false;
    return gdk_x11_window_lookup_for_display(display, focus) != nullptr;
}

}  // namespace zentoka::platform::x11_focus

/*
 * Turns system-wide key presses into Pressed and Released calls on a handler. The first add()
 * opens a separate X connection and hooks it into the default GLib main loop. Each add() then
 * grabs one key and records it in grabs_ once the server has accepted every lock variant. When
 * events arrive, the source calls drain(), which matches them against grabs_ by keycode and
 * modifiers and tracks which keys are held.
 */
#include "shell/x11_hotkeys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

namespace zentoka::shell {

namespace {

// Xlib reports request errors to one process-wide handler; while we grab, ours notes them.
int trapped_error = 0;

// Keeps the first error only. Returning normally matters: Xlib's default handler would end the
// process on a refused grab.
int note_error(Display*, XErrorEvent* event) {
    if (trapped_error == 0) trapped_error = event->error_code;
    return 0;
}

unsigned x_modifiers(std::uint8_t modifiers) {
    unsigned out = 0;
    if ((modifiers & SHIFT) != 0) out |= ShiftMask;
    if ((modifiers & CONTROL) != 0) out |= ControlMask;
    if ((modifiers & ALT) != 0) out |= Mod1Mask;
    if ((modifiers & SUPER) != 0) out |= Mod4Mask;
    return out;
}

// Masks an event's state down to the modifiers a hot key can name. With NumLock on Mod2, Control
// gives state 4 | 16 = 20, and 20 & 77 = 4 still equals the grab's ControlMask.
constexpr unsigned RELEVANT = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// GLib allocates this whole struct but hands back a GSource*, so base must stay the first member
// for the casts to hold.
struct EventSource {
    GSource base;
    X11HotKeys* owner;
    Display* display;
    GPollFD fd;
};

gboolean source_prepare(GSource* source, gint* timeout) {
    *timeout = -1;
    // Replies read while grabbing may have queued events that the socket no longer shows.
    return XPending(reinterpret_cast<EventSource*>(source)->display) > 0 ? TRUE : FALSE;
}

gboolean source_check(GSource* source) {
    auto* s = reinterpret_cast<EventSource*>(source);
    if ((s->fd.revents & (G_IO_IN | G_IO_HUP | G_IO_ERR)) != 0) return TRUE;
    return XPending(s->display) > 0 ? TRUE : FALSE;
}

gboolean source_dispatch(GSource* source, GSourceFunc, gpointer) {
    reinterpret_cast<EventSource*>(source)->owner->drain();
    return G_SOURCE_CONTINUE;
}

GSourceFuncs source_funcs{source_prepare, source_check, source_dispatch, nullptr, nullptr, nullptr};

}  // namespace

X11HotKeys::~X11HotKeys() {
    // The source polls the display's socket, so it goes before the connection closes.
    if (source_ != nullptr) {
        g_source_destroy(source_);
        g_source_unref(source_);
    }
    if (display_ != nullptr) XCloseDisplay(display_);  // releases the grabs too
}

// Does its work once; a failure leaves display_ null, so the next add() tries again. A GDK display
// that is not X11 is refused before any connection is opened.
bool X11HotKeys::connect() {
    if (display_ != nullptr) return true;
    GdkDisplay* gdk = gdk_display_get_default();
    if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return false;
    display_ = XOpenDisplay(gdk_display_get_name(gdk));
    if (display_ == nullptr) return false;
    // Holding a hot key then repeats presses only, so a held key is one press, not a stream
    // of press and release pairs.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display_, True, &supported);

    if (XModifierKeymap* map = XGetModifierMapping(display_)) {
        const KeyCode numlock = XKeysymToKeycode(display_, XK_Num_Lock);
        // Unused slots in the map hold keycode 0, so a keyboard without Num_Lock must skip the
        // search or it would match them. A match in row 4 gives 1 << 4 = 16, which is Mod2Mask.
        for (int mod = 0; mod < 8 && numlock != 0; ++mod) {
            for (int k = 0; k < map->max_keypermod; ++k) {
                if (map->modifiermap[mod * map->max_keypermod + k] == numlock) numlock_mask_ = 1u << mod;
            }
        }
        XFreeModifiermap(map);
    }

    source_ = g_source_new(&source_funcs, sizeof(EventSource));
    auto* s = reinterpret_cast<EventSource*>(source_);
    s->owner = this;
    s->display = display_;
    s->fd.fd = ConnectionNumber(display_);
    s->fd.events = G_IO_IN | G_IO_HUP | G_IO_ERR;
    s->fd.revents = 0;
    g_source_add_poll(source_, &s->fd);
    g_source_attach(source_, nullptr);
    return true;
}

// X matches a grab's modifiers exactly, so each lock state needs its own grab. With NumLock at 16
// and LockMask at 2 the list is 0, 2, 16, 18.
std::vector<unsigned> X11HotKeys::lock_variants() const {
    std::vector<unsigned> out{0, LockMask};
    if (numlock_mask_ != 0) {
        out.push_back(numlock_mask_);
        out.push_back(numlock_mask_ | LockMask);
    }
    return out;
}

std::expected<void, HotKeyError> X11HotKeys::add(const HotKey& key) {
    const unsigned long keysym = hotkey_keysym(key.code);
    if (keysym == 0) return std::unexpected(HotKeyError::Malformed);
    if (!connect()) return std::unexpected(HotKeyError::NoX11);
    const KeyCode keycode = XKeysymToKeycode(display_, keysym);
    if (keycode == 0) return std::unexpected(HotKeyError::NotOnKeyboard);

    Grab grab{key, keycode, x_modifiers(key.modifiers), false};
    const Window root = DefaultRootWindow(display_);
    // Flushes out errors of earlier requests first, so they are not blamed on this grab.
    XSync(display_, False);
    trapped_error = 0;
    auto* previous = XSetErrorHandler(note_error);
    for (unsigned variant : lock_variants()) {
        XGrabKey(display_, static_cast<int>(keycode), grab.modifiers | variant, root, True, GrabModeAsync,
                 GrabModeAsync);
    }
    // Grab requests are buffered and fail asynchronously; this waits for their errors while
    // note_error is still installed.
    XSync(display_, False);
    const int error = trapped_error;
    XSetErrorHandler(previous);
    if (error != 0) {
        // Some variants may have been granted; a half-held key would fire only sometimes.
        ungrab(grab);
        return std::unexpected(error == BadAccess ? HotKeyError::Taken : HotKeyError::NotOnKeyboard);
    }
    grabs_.push_back(std::move(grab));
    return {};
}

// Ungrabbing a variant that was never granted does nothing, so add() can call this after a partial
// failure.
void X11HotKeys::ungrab(const Grab& grab) {
    const Window root = DefaultRootWindow(display_);
    for (unsigned variant : lock_variants()) {
        XUngrabKey(display_, static_cast<int>(grab.keycode), grab.modifiers | variant, root);
    }
    XSync(display_, False);
}

void X11HotKeys::remove_all() {
    if (display_ == nullptr) return;
    for (const auto& grab : grabs_) ungrab(grab);
    grabs_.clear();
}

void X11HotKeys::drain() {
    // XNextEvent blocks on an empty queue, so XPending is asked before every read.
    while (display_ != nullptr && XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        const unsigned keycode = event.xkey.keycode;
        std::optional<std::pair<HotKey, KeyState>> fire;
        for (auto& grab : grabs_) {
            if (grab.keycode != keycode) continue;
            if (event.type == KeyPress) {
                if ((event.xkey.state & RELEVANT) != grab.modifiers) continue;
                // A repeat of a held key is not a new press.
                if (!grab.held) fire.emplace(grab.key, KeyState::Pressed);
                grab.held = true;
                break;
            }
            // The modifiers may be let go first, so a release matches by key alone.
            if (grab.held) {
                grab.held = false;
                fire.emplace(grab.key, KeyState::Released);
                break;
            }
        }
        // The handler may register or unregister keys: call it with nothing of ours borrowed.
        if (fire && handler_) {
            // An exception must not unwind through GLib's C frames, which called this.
            try {
                handler_(fire->first, fire->second);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "hot-key handler: %s\n", e.what());
            }
        }
    }
}

}  // namespace zentoka::shell

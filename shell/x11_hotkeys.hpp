#pragma once
// The system-wide hot-key plug-in on X11: each hot key is a passive key grab on the root window
// of a connection of its own, in the four variants that NumLock and CapsLock make, and the
// grabbed presses and releases come back through an event source in the GTK main loop.

#include <expected>
#include <functional>
#include <vector>

#include "shell/hotkey.hpp"

typedef struct _XDisplay Display;
typedef struct _GSource GSource;

namespace zentoka::shell {

class X11HotKeys {
public:
    using Handler = std::function<void(const HotKey&, KeyState)>;

    explicit X11HotKeys(Handler handler) : handler_(std::move(handler)) {}
    ~X11HotKeys();
    X11HotKeys(const X11HotKeys&) = delete;
    X11HotKeys& operator=(const X11HotKeys&) = delete;

    // Grabs the key, or says why not: Taken when another client holds any variant of it
    // (nothing of it stays grabbed then), NoX11 without an X11 display. Main thread only.
    [[nodiscard]] std::expected<void, HotKeyError> add(const HotKey& key);
    // Releases every grab of ours.
    void remove_all();

    // For the event source.
    void drain();

private:
    struct Grab {
        HotKey key;
        unsigned keycode = 0;
        unsigned modifiers = 0;
        bool held = false;
    };

    [[nodiscard]] bool connect();
    void ungrab(const Grab& grab);
    [[nodiscard]] std::vector<unsigned> lock_variants() const;

    Handler handler_;
    Display* display_ = nullptr;
    GSource* source_ = nullptr;
    unsigned numlock_mask_ = 0;
    std::vector<Grab> grabs_;
};

}  // namespace zentoka::shell

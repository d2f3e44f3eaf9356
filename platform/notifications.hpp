#pragma once
// The desktop's notices that matter to the lock: the machine going to sleep, the displays
// sleeping, the session being switched away or locked, and this program being left or
// returned to. Free of the main program's own types.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace zentoka::platform::notifications {

enum class Notice {
    WillSleep,              // logind PrepareForSleep(true)
    ScreensDidSleep,        // the desktop reports its displays in power saving
    SessionResignedActive,  // our login session stopped being the active one
    ScreenLocked,           // session Lock, LockedHint set, or a screen saver became active
    AppResignedActive,      // no window of ours has the focus any more
    AppBecameActive,        // one of our windows has the focus again
};

// Receives notices on the main thread.
using Handler = std::function<void(Notice)>;

class Observer {
public:
    virtual ~Observer() = default;
    // Starts delivering notices to `handler`. Called once, on the main thread; the observer
    // must outlive the delivery.
    virtual void start(Handler handler) = 0;
    // While AppResignedActive is being delivered: how long ago the user actually left (the
    // notice waits for the focus to settle first). Main thread.
    [[nodiscard]] virtual std::chrono::milliseconds left_ago() { return std::chrono::milliseconds(0); }
};

// logind on the system bus, screen savers and the display configuration on the session bus
// (GDBus), and the focus of this process's GTK windows. Start it on the GTK main thread; a
// bus that cannot be reached only means its notices never come.
[[nodiscard]] std::unique_ptr<Observer> desktop();

// How long the focus may be away from all our windows before that counts as leaving: long
// enough for the focus to move from one of our windows or dialogs to another.
inline constexpr std::chrono::milliseconds FOCUS_SETTLE{250};

// Turns focus changes of our windows into one "left" and one "back" per real change.
class FocusTracker {
public:
    // Runs `fn` once after `delay` (on the same thread as the tracker).
    using Schedule = std::function<void(std::chrono::milliseconds delay, std::function<void()> fn)>;

    using Now = std::function<std::chrono::steady_clock::time_point()>;

    FocusTracker(std::function<bool()> any_window_focused, Schedule schedule, Handler handler,
                 Now now = &std::chrono::steady_clock::now);

    // Some window of ours gained or lost the focus.
    void focus_changed();
    // When the focus last left all our windows: the moment of leaving that an
    // AppResignedActive stands for, however late the settle ran.
    [[nodiscard]] std::chrono::steady_clock::time_point left_at() const { return left_at_; }
    [[nodiscard]] std::chrono::milliseconds left_ago() const;

private:
    void settle(std::uint64_t generation);

    std::function<bool()> any_window_focused_;
    Schedule schedule_;
    Handler handler_;
    Now now_;
    std::chrono::steady_clock::time_point left_at_{};
    bool active_ = false;
    bool pending_ = false;
    std::uint64_t generation_ = 0;
};

// Notices sent by a test.
class ManualObserver final : public Observer {
public:
    void start(Handler handler) override { handler_ = std::move(handler); }
    // Delivers `notice` at once, on the calling thread; nothing before start().
    void send(Notice notice) {
        if (handler_) handler_(notice);
    }
    [[nodiscard]] bool started() const { return static_cast<bool>(handler_); }

private:
    Handler handler_;
};

}  // namespace zentoka::platform::notifications

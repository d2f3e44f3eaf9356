#pragma once
// The time the core runs on: the monotonic time and the waits of the lock and the pasteboard
// clearing, and the wall time of the codes and of the times kept in the vault. Tests put a
// clock of their own in its place, so nothing there has to sleep or read the real date.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>

namespace zentoka {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // In milliseconds, the codes' resolution: a set date centuries ahead still fits.
    using WallTime = std::chrono::sys_time<std::chrono::milliseconds>;

    virtual ~Clock() = default;
    [[nodiscard]] virtual TimePoint now() = 0;
    // The date and time of day: what the codes are computed from and the vault's times record.
    // It may step (the user sets the date); durations are measured on now().
    [[nodiscard]] virtual WallTime wall_now() = 0;
    // Blocks the calling thread for `delay`, or until a stop is requested on `stop`; true when
    // it was stopped.
    virtual bool sleep_for(std::chrono::milliseconds delay, std::stop_token stop) = 0;
    // Runs `fn` once after `delay`, on a detached thread of its own; never joined, so `fn` holds
    // nothing that can go before it runs (Core::guarded).
    virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

// The steady clock, the system's date and real threads.
[[nodiscard]] std::shared_ptr<Clock> system_clock();

// Whole milliseconds since the Unix epoch at `time`; 0 for a time before it.
[[nodiscard]] std::int64_t unix_ms(Clock::WallTime time);

}  // namespace zentoka

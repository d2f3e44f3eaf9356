#pragma once
// The monotonic time and the waits that the lock and the pasteboard clearing run on; tests
// put a clock of their own in its place, so nothing there has to sleep.

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

namespace zentoka {

class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    [[nodiscard]] virtual TimePoint now() = 0;
    // Blocks the calling thread for `delay`, or until a stop is requested on `stop`; true when
    // it was stopped.
    virtual bool sleep_for(std::chrono::milliseconds delay, std::stop_token stop) = 0;
    // Runs `fn` once after `delay`, on a detached thread of its own; never joined, so `fn` holds
    // nothing that can go before it runs (Core::guarded).
    virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
};

// The steady clock and real threads.
[[nodiscard]] std::shared_ptr<Clock> system_clock();

}  // namespace zentoka

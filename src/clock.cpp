/*
 * Implements Clock on the steady clock, the system's date and real threads, and hands out one
 * shared instance. A wait either blocks the caller or runs a function later on a thread nobody
 * joins.
 */
#include "clock.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace zentoka {
namespace {

class SystemClock final : public Clock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    WallTime wall_now() override {
        return std::chrono::time_point_cast<WallTime::duration>(std::chrono::system_clock::now());
    }

    bool sleep_for(std::chrono::milliseconds delay, std::stop_token stop) override {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock hold(mutex);
        // The predicate is never true, so a spurious wakeup goes on waiting; the answer comes from
        // stop_requested.
        return woken.wait_for(hold, stop, delay, [] { return false; }) || stop.stop_requested();
    }

    void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
        try {
            std::thread([delay, fn = std::move(fn)] {
                std::this_thread::sleep_for(delay);
                fn();
            }).detach();
        } catch (const std::system_error&) {
            // No thread to be had: the delayed action is skipped, as if superseded.
        }
    }
};

}  // namespace

std::shared_ptr<Clock> system_clock() {
    // Never deleted, so the clock outlives static destruction, when detached threads may still be
    // running.
    static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

std::int64_t unix_ms(Clock::WallTime time) {
    const std::int64_t ms = time.time_since_epoch().count();
    return ms > 0 ? ms : 0;
}

}  // namespace zentoka

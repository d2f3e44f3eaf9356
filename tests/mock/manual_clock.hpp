#pragma once
// A clock that moves only when the test says so. Timers run on the test's thread as the time
// passes them; threads in sleep_for wake when the time reaches their deadline. The wall time
// stands at WALL_START until set, and moves on with every advance; a clock told to follow the
// system's date runs with it instead, still moved on by every advance.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>
#include <vector>

#include "clock.hpp"

namespace zentoka::test {

class ManualClock final : public Clock {
public:
    static constexpr WallTime WALL_START{std::chrono::sys_days{std::chrono::January / 1 / 2027}};

    TimePoint now() override {
        std::lock_guard hold(mutex_);
        return now_;
    }

    WallTime wall_now() override {
        std::lock_guard hold(mutex_);
        if (follows_system_) {
            return std::chrono::time_point_cast<WallTime::duration>(std::chrono::system_clock::now()) +
                   wall_ahead_;
        }
        return wall_;
    }

    // The wall time stands at `time` from now on, until advanced or set again.
    void set_wall(WallTime time) {
        std::lock_guard hold(mutex_);
        follows_system_ = false;
        wall_ = time;
    }

    // The wall time runs with the system's date from now on.
    void follow_system_date() {
        std::lock_guard hold(mutex_);
        follows_system_ = true;
        wall_ahead_ = {};
    }

    bool sleep_for(std::chrono::milliseconds delay, std::stop_token stop) override {
        std::unique_lock hold(mutex_);
        const TimePoint deadline = now_ + delay;
        ++sleep_calls_;
        changed_.notify_all();
        return !changed_.wait(hold, stop, [&] { return now_ >= deadline; });
    }

    void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
        std::lock_guard hold(mutex_);
        timers_.push_back({now_ + delay, delay, next_order_++, std::move(fn)});
    }

    // Moves the time (and the wall time) on, then runs every timer that has come due, earliest first.
    void advance(std::chrono::milliseconds step) {
        std::vector<Timer> due;
        {
            std::lock_guard hold(mutex_);
            now_ += step;
            if (follows_system_) {
                wall_ahead_ += step;
            } else {
                wall_ += step;
            }
            auto split = std::stable_partition(timers_.begin(), timers_.end(),
                                               [&](const Timer& t) { return t.due > now_; });
            due.assign(std::make_move_iterator(split), std::make_move_iterator(timers_.end()));
            timers_.erase(split, timers_.end());
            changed_.notify_all();
        }
        std::sort(due.begin(), due.end(), [](const Timer& a, const Timer& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        for (Timer& timer : due) timer.fn();
    }

    // The delays of the timers not yet run, in the order they were set.
    [[nodiscard]] std::vector<std::chrono::milliseconds> pending() {
        std::lock_guard hold(mutex_);
        std::vector<std::chrono::milliseconds> delays;
        for (const Timer& t : timers_) delays.push_back(t.delay);
        return delays;
    }

    // Waits until sleep_for has been entered `count` times in all.
    void wait_for_sleep_calls(std::uint64_t count) {
        std::unique_lock hold(mutex_);
        changed_.wait(hold, [&] { return sleep_calls_ >= count; });
    }
    [[nodiscard]] std::uint64_t sleep_calls() {
        std::lock_guard hold(mutex_);
        return sleep_calls_;
    }

private:
    struct Timer {
        TimePoint due;
        std::chrono::milliseconds delay;
        std::uint64_t order;
        std::function<void()> fn;
    };

    std::mutex mutex_;
    std::condition_variable_any changed_;
    TimePoint now_{std::chrono::hours(1)};
    WallTime wall_ = WALL_START;
    bool follows_system_ = false;
    WallTime::duration wall_ahead_{};  // how far advance() has moved a followed date on
    std::vector<Timer> timers_;
    std::uint64_t next_order_ = 0;
    std::uint64_t sleep_calls_ = 0;
};

}  // namespace zentoka::test

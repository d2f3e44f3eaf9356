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

    bool sleep_for(std::chrono::milliseconds delay, std::stop_token stop) override {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock hold(mutex);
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
    static auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClock>());
    return *clock;
}

}  // namespace zentoka

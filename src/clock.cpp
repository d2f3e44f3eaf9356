#include "clock.hpp"

#include <system_error>
#include <thread>

namespace zentoka {
namespace {

class SystemClock final : public Clock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }

    void sleep_for(std::chrono::milliseconds delay) override { std::this_thread::sleep_for(delay); }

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
    static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
    return clock;
}

}  // namespace zentoka

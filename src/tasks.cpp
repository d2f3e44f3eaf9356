#include "tasks.hpp"

#include <chrono>

namespace zentoka {

TaskGroup::Ticket TaskGroup::enter() {
    std::lock_guard hold(mutex_);
    if (closed_) return Ticket();
    ++out_;
    return Ticket(this);
}

void TaskGroup::leave() {
    std::lock_guard hold(mutex_);
    if (--out_ == 0) idle_.notify_all();
}

bool TaskGroup::closed() {
    std::lock_guard hold(mutex_);
    return closed_;
}

void TaskGroup::close(const std::function<void()>& pump) {
    std::unique_lock hold(mutex_);
    closed_ = true;
    if (!pump) {
        idle_.wait(hold, [this] { return out_ == 0; });
        return;
    }
    // A holder may be waiting for the main loop, which only turns while we pump it.
    while (out_ != 0) {
        hold.unlock();
        pump();
        hold.lock();
        idle_.wait_for(hold, std::chrono::milliseconds(5), [this] { return out_ == 0; });
    }
}

}  // namespace zentoka

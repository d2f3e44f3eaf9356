#pragma once
// Who may still run against Core and the shell: every task, timer and thread of ours that reaches
// them holds a ticket while it runs. Closing the group refuses new tickets and waits for those
// out, so once it is closed nothing of ours touches what the program is about to take down.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>

namespace zentoka {

class TaskGroup {
public:
    class Ticket {
    public:
        Ticket() = default;
        Ticket(Ticket&& other) noexcept : group_(std::exchange(other.group_, nullptr)) {}
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;
        Ticket& operator=(Ticket&&) = delete;
        ~Ticket() {
            if (group_ != nullptr) group_->leave();
        }
        // False once the group is closed: the work must not start.
        explicit operator bool() const { return group_ != nullptr; }

    private:
        friend class TaskGroup;
        explicit Ticket(TaskGroup* group) : group_(group) {}
        TaskGroup* group_ = nullptr;
    };

    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // A ticket for one piece of work, or an empty one once the group is closed.
    [[nodiscard]] Ticket enter();
    // Refuses every new ticket and returns once every ticket out has been given back. `pump`,
    // when given, is called between looks, for work that the tickets' holders wait on (the main
    // loop's queue). Never called while holding a ticket of this group.
    void close(const std::function<void()>& pump = {});
    [[nodiscard]] bool closed();

private:
    void leave();

    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t out_ = 0;
    bool closed_ = false;
};

}  // namespace zentoka

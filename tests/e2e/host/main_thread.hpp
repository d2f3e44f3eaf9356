#pragma once
// The test host's main thread: one thread draining one queue, as GTK's main loop does in the
// real program. Start-up, every command's dispatch and Host::run_on_main closures run here.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <type_traits>
#include <utility>

namespace zentoka::test_host {

class MainThread {
public:
    // Queues `fn`; it runs after everything queued before it. Callable from any thread.
    // Once stopped, `fn` is dropped at once, so whatever it would have answered is answered by
    // its dropped responder.
    void post(std::function<void()> fn) {
        {
            std::lock_guard hold(mutex_);
            if (stopped_) {
                // Destroyed below, outside the lock.
            } else {
                queue_.push_back(std::move(fn));
            }
        }
        wake_.notify_one();
    }

    // Runs `fn` on the main thread and waits for its result. Never call it from the main thread.
    template <class Fn>
    auto call(Fn fn) -> std::invoke_result_t<Fn> {
        using Result = std::invoke_result_t<Fn>;
        auto task = std::make_shared<std::packaged_task<Result()>>(std::move(fn));
        auto result = task->get_future();
        post([task] { (*task)(); });
        return result.get();
    }

    // Drains the queue on the calling thread until stop().
    void run() {
        for (;;) {
            std::function<void()> next;
            {
                std::unique_lock hold(mutex_);
                wake_.wait(hold, [this] { return stopped_ || !queue_.empty(); });
                if (stopped_) return;
                next = std::move(queue_.front());
                queue_.pop_front();
            }
            next();
        }
    }

    // Runs, on the calling thread (the main thread), what is queued now; for a wait on work
    // that itself waits for the main thread.
    void run_pending() {
        std::deque<std::function<void()>> now;
        {
            std::lock_guard hold(mutex_);
            now.swap(queue_);
        }
        for (auto& fn : now) fn();
    }

    // Drops what is still queued (after run() has returned): a command waiting there gets its
    // answer from its dropped responder instead of waiting for ever.
    void discard() {
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard hold(mutex_);
            dropped.swap(queue_);
        }
    }

    void stop() {
        {
            std::lock_guard hold(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stopped_ = false;
};

}  // namespace zentoka::test_host

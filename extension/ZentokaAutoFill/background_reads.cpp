// The thread that reads the list's secrets, so the keychain never holds up the panel.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/handoff.hpp"

#include "autofill_model.hpp"

namespace zentoka::autofill_ext {

namespace {

// One thread, tasks in order. Ending it waits for the task under way (a keychain read that
// never prompts) and drops the rest; their rows are gone with the panel anyway.
class ReadThread {
public:
    ReadThread() : thread_([this] { run(); }) {}
    ~ReadThread() {
        {
            std::lock_guard hold(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    ReadThread(const ReadThread&) = delete;
    ReadThread& operator=(const ReadThread&) = delete;

    void submit(BackgroundTask task) {
        {
            std::lock_guard hold(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

private:
    void run() {
        while (true) {
            BackgroundTask task;
            {
                std::unique_lock hold(mutex_);
                wake_.wait(hold, [this] { return stopping_ || !tasks_.empty(); });
                if (stopping_) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            handoff::run_idle(nullptr, task());
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<BackgroundTask> tasks_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace

std::function<void(BackgroundTask)> ModelServices::backgroundOnMainLoop() {
    return
        [thread = std::make_shared<ReadThread>()](BackgroundTask task) { thread->submit(std::move(task)); };
}

}  // namespace zentoka::autofill_ext

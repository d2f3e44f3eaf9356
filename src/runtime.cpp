#include "runtime.hpp"

#include <algorithm>
#include <thread>

#include <memory>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>

#include "secure_memory.hpp"

namespace zentoka::runtime {

namespace {

// Both pools live until the process ends and are never joined: a task may be waiting for a
// prompt when the program quits, and quitting must not wait for it.
asio::thread_pool& tasks() {
    static auto* pool = new asio::thread_pool(std::max(2U, std::thread::hardware_concurrency()));
    return *pool;
}

asio::thread_pool& blocking() {
    static auto* pool = new asio::thread_pool(16);
    return *pool;
}

// A task leaves no copy of what it handled (a file being imported, a link, a key) in the
// stack of the pool thread that ran it, where the next tasks would not overwrite it for long.
void post_scrubbed(asio::thread_pool& pool, std::function<void()> work) {
    asio::post(pool, [work = std::move(work)] {
        work();
        secure_memory::scrub_stack();
    });
}

}  // namespace

void spawn(std::function<void()> task) { post_scrubbed(tasks(), std::move(task)); }

void spawn_blocking(std::function<void()> work) { post_scrubbed(blocking(), std::move(work)); }

void spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
    auto timer = std::make_shared<asio::steady_timer>(tasks().get_executor(), delay);
    // The handler keeps its timer alive; an aborted wait still runs the task (the wait is over).
    timer->async_wait([timer, task = std::move(task)](const std::error_code&) { task(); });
}

}  // namespace zentoka::runtime

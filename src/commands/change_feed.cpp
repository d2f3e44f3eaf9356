// What follows a change of the vault, coalesced: a burst of thousands of adds publishes the
// AutoFill list a few times and reloads the pages a few times instead of once per account,
// while every change is still followed by a publication and a "vault-changed" of its own.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "autofill.hpp"
#include "commands/common.hpp"
#include "core.hpp"
#include "host.hpp"

namespace zentoka {

class ChangeFeed {
public:
    using Clock = std::chrono::steady_clock;

    ChangeFeed() = default;
    ChangeFeed(const ChangeFeed&) = delete;
    ChangeFeed& operator=(const ChangeFeed&) = delete;

    ~ChangeFeed() { stop(); }

    // Ends the worker once it has made the owed publication; no event goes out any more.
    void stop() {
        std::thread ending;
        {
            std::lock_guard hold(mutex_);
            stopping_ = true;
            ending = std::move(worker_);
        }
        wake_.notify_all();
        if (ending.joinable()) ending.join();
    }

    // Asks for a publication and an event after a change. The event goes out at once when
    // none went out lately; otherwise the worker sends one when the interval has passed.
    // With `more_to_come` both wait until the run of changes ends: the next change without it,
    // or RUN_HOLD after the last one.
    void changed(Core& core, Host& host, bool more_to_come) {
        bool emit_now = false;
        bool inline_only = false;  // stopped: the shell may be going, so no event
        bool no_worker = false;
        {
            std::lock_guard hold(mutex_);
            if (stopping_) {
                inline_only = true;
            } else {
                core_ = &core;
                host_ = &host;
                publish_owed_ = true;
                const auto now = Clock::now();
                held_until_ = more_to_come ? now + commands::RUN_HOLD : Clock::time_point{};
                if (more_to_come) {
                    emit_owed_ = true;
                } else if (!emit_owed_ && now >= next_emit_) {
                    emit_now = true;
                    next_emit_ = now + commands::EVENT_INTERVAL;
                } else {
                    emit_owed_ = true;
                }
                if (!worker_.joinable()) {
                    try {
                        worker_ = std::thread([this] { run(); });
                    } catch (const std::system_error&) {
                        // No thread to spare: everything is done here and now, uncoalesced.
                        publish_owed_ = emit_owed_ = false;
                        no_worker = true;
                    }
                }
            }
        }
        wake_.notify_all();
        if (inline_only || no_worker) autofill::publish(core);
        if (inline_only) return;
        if (no_worker) emit_now = true;
        if (emit_now) host.emit("vault-changed", "null");
    }

    // Returns once everything asked for so far has been done.
    void settle() {
        std::unique_lock hold(mutex_);
        // Owed work is done now rather than at the end of its interval.
        hurry_ = true;
        wake_.notify_all();
        done_.wait(hold, [this] { return stopping_ || (!publish_owed_ && !emit_owed_ && !busy_); });
        hurry_ = false;
    }

private:
    void run() {
        std::unique_lock hold(mutex_);
        for (;;) {
            const auto now = Clock::now();
            const bool held = now < held_until_ && !hurry_ && !stopping_;
            const bool publish_due = publish_owed_ && !held && (hurry_ || stopping_ || now >= next_publish_);
            const bool emit_due = emit_owed_ && !held && (hurry_ || now >= next_emit_);
            if (publish_due) {
                publish_owed_ = false;
                next_publish_ = now + commands::PUBLISH_INTERVAL;
                busy_ = true;
                Core* core = core_;
                hold.unlock();
                autofill::publish(*core);
                hold.lock();
                busy_ = false;
                continue;
            }
            if (emit_due && !stopping_) {
                emit_owed_ = false;
                next_emit_ = now + commands::EVENT_INTERVAL;
                busy_ = true;
                Host* host = host_;
                hold.unlock();
                host->emit("vault-changed", "null");
                hold.lock();
                busy_ = false;
                continue;
            }
            if (stopping_ && !publish_owed_) {
                done_.notify_all();
                return;
            }
            if (!publish_owed_ && !emit_owed_) {
                done_.notify_all();
                wake_.wait(hold);
            } else {
                auto until = Clock::time_point::max();
                if (publish_owed_) until = std::min(until, next_publish_);
                if (emit_owed_) until = std::min(until, next_emit_);
                if (now < held_until_) until = std::max(until, held_until_);
                wake_.wait_until(hold, until);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::thread worker_;
    Core* core_ = nullptr;
    Host* host_ = nullptr;
    bool publish_owed_ = false;
    bool emit_owed_ = false;
    bool busy_ = false;
    bool hurry_ = false;
    bool stopping_ = false;
    Clock::time_point next_publish_{};
    Clock::time_point next_emit_{};
    // While a run of changes goes on, nothing owed goes out before this.
    Clock::time_point held_until_{};
};

std::shared_ptr<ChangeFeed> make_change_feed() { return std::make_shared<ChangeFeed>(); }

namespace commands {

void changed(Core& core, Host& host) { changed_in_run(core, host, false); }

void changed_in_run(Core& core, Host& host, bool more_to_come) {
    backup::owe_change(core);
    core.changes->changed(core, host, more_to_come);
    backup::schedule_after(core, host, 3);
}

void settle_changes(Core& core) { core.changes->settle(); }

void stop_changes(Core& core) { core.changes->stop(); }

}  // namespace commands
}  // namespace zentoka

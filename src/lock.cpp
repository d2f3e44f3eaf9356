// The lock: whether the app is locked, locking it, loading the secrets back, and the
// auto-lock thread.

#include "lock.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "clock.hpp"
#include "commands/common.hpp"
#include "core.hpp"
#include "host.hpp"
#include "keychain.hpp"
#include "native.hpp"
#include "orphans.hpp"

namespace zentoka {

bool Core::is_locked() { return lock.lock()->locked; }

void Core::lock_now(Host& host) {
    {
        auto state = lock.lock();
        if (!state->lock_enabled) return;
        ++state->lock_requests;
        // Checked and changed under one hold, so two racing callers lock once and tell once.
        if (state->locked) return;
        state->locked = true;
        state->last_activity.reset();
    }
    forget_secrets();
    {
        auto held = drafts.lock();
        for (auto& [id, draft] : *held) draft.secret.clear();
        held->clear();
    }
    clear_clipboard(host);
    host.emit("lock-changed", "true");
}

void Core::forget_secrets() {
    auto cache = secrets.lock();
    for (auto& [id, secret] : *cache) secret.clear();
    cache->clear();
}

namespace {

// The secret from the batch read when it holds one, else read on its own.
std::expected<Secret, keychain::Status> read_secret(std::optional<std::map<std::string, Secret>>& batch,
                                                    const std::string& id) {
    if (batch) {
        if (auto found = batch->find(id); found != batch->end()) return std::move(found->second);
    }
    return keychain::imp::load(id);
}

}  // namespace

// The keychain is read with no mutex held, so codes and commands go on meanwhile; each secret
// enters the cache only while no lock has been asked for since the load began, under the same
// hold as that check, so a lock never leaves a secret of an earlier load behind. A secret that
// cannot be read is skipped: its account shows as missing its key.
void Core::load_secrets(const std::function<bool(bool tell)>& go_on) {
    std::vector<Account> all;
    {
        auto vault = store.lock();
        if (auto read = vault->accounts()) all = std::move(*read);
    }
    const std::uint64_t requests = lock.lock()->lock_requests;
    bool every_one = true;
    auto shown = std::chrono::steady_clock::now();
    // Into the cache unless a lock was asked for since the load began; false: stop.
    auto keep = [&](const Account& account, std::expected<Secret, keychain::Status> secret, bool tell) {
        if (!secret) {
            every_one = false;
            return true;
        }
        {
            auto cache = secrets.lock();
            if (lock.lock()->lock_requests != requests) return false;
            cache->insert_or_assign(account.id, std::move(*secret));
        }
        if (!go_on) return true;
        tell = tell || std::chrono::steady_clock::now() - shown >= SECRETS_PROGRESS;
        if (tell) shown = std::chrono::steady_clock::now();
        return go_on(tell);
    };
    // A vault larger than a screen: the rows the pages show first are read one by one before
    // the one exchange for everything, which takes seconds at thousands of items, so their
    // codes are there at once; the pages are told as soon as they are.
    std::size_t first = 0;
    if (go_on && all.size() > FIRST_SCREEN) {
        for (; first < FIRST_SCREEN; ++first) {
            if (!keep(all[first], keychain::imp::load(all[first].id), first + 1 == FIRST_SCREEN)) return;
        }
    }
    // One exchange for every secret where the keychain allows it; what it misses (a secret
    // still to be moved from the login keychain, say) is read one by one.
    auto batch = keychain::imp::load_every();
    for (std::size_t i = first; i < all.size(); ++i) {
        if (!keep(all[i], read_secret(batch, all[i].id), false)) return;
    }
    if (every_one) keychain::imp::legacy_move_checked();
    orphans::sweep(*this);
}

void load_secrets_at_start(const std::shared_ptr<Core>& core, Host& host) {
    std::lock_guard hold(core->threads_mutex_);
    if (core->tasks->closed()) return;
    if (core->loader_.joinable()) {
        core->loader_.request_stop();
        core->loader_.join();
    }
    core->secrets_loading.store(true);
    // The thread reaches Core and the shell by reference: Core::stop joins it before either goes.
    auto run = [&core = *core, &host](std::stop_token stop) {
        core.load_secrets([&host, &stop](bool tell) {
            if (stop.stop_requested()) return false;
            if (tell) host.emit("vault-changed", "null");
            return true;
        });
        core.secrets_loading.store(false);
        if (!stop.stop_requested()) host.emit("vault-changed", "null");
    };
    try {
        core->loader_ = std::jthread(run);
    } catch (const std::system_error&) {
        // No thread to spare: load here, as a start without one would.
        run(std::stop_token());
    }
}

void auto_lock_tick(Core& core, Host& host, std::chrono::steady_clock::time_point now) {
    bool due = false;
    {
        auto state = core.lock.lock();
        if (!state->lock_enabled || state->locked || !state->last_activity) return;
        const auto idle =
            std::chrono::duration_cast<std::chrono::seconds>(now - *state->last_activity).count();
        due = idle >= 0 && static_cast<std::uint64_t>(idle) >= state->auto_lock_secs;
    }
    if (due) core.lock_now(host);
}

std::expected<void, std::string> start_auto_lock(const std::shared_ptr<Core>& core, Host& host) {
    std::shared_ptr<Clock> clock = native::imp::clock();
    std::lock_guard hold(core->threads_mutex_);
    if (core->auto_lock_.joinable() || core->tasks->closed()) return {};
    try {
        // Owned by Core, which stops and joins it before itself or the shell goes.
        core->auto_lock_ =
            std::jthread([&core = *core, &host, clock = std::move(clock)](std::stop_token stop) {
                while (!clock->sleep_for(std::chrono::seconds(1), stop))
                    auto_lock_tick(core, host, clock->now());
            });
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    return {};
}

void Core::stop(const std::function<void()>& pump) {
    {
        std::lock_guard hold(threads_mutex_);
        loader_.request_stop();
        auto_lock_.request_stop();
    }
    tasks->close(pump);
    {
        std::lock_guard hold(threads_mutex_);
        if (loader_.joinable()) loader_.join();
        if (auto_lock_.joinable()) auto_lock_.join();
    }
    commands::stop_changes(*this);
}

Core::~Core() { stop(); }

}  // namespace zentoka

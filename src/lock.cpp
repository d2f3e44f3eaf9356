// The lock: whether the app is locked, locking it, loading the secrets back, and the
// auto-lock thread.

#include "lock.hpp"

#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "clock.hpp"
#include "core.hpp"
#include "host.hpp"
#include "keychain.hpp"
#include "native.hpp"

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

// Holds the secrets mutex across the keychain reads, so a lock cannot empty the cache half way
// through a load. A secret that cannot be read is skipped: its account shows as missing its key.
void Core::load_secrets() {
    std::vector<Account> all;
    {
        auto vault = store.lock();
        if (auto read = vault->accounts()) all = std::move(*read);
    }
    auto cache = secrets.lock();
    for (const Account& account : all) {
        if (auto secret = keychain::imp::load(account.id))
            cache->insert_or_assign(account.id, std::move(*secret));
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

namespace {

// What an auto-lock thread may reach: the host, until the program stops it. The thread only
// ever touches the host while holding the gate, so once stop_auto_lock() has closed the gate
// the shell can go.
struct AutoLockGate {
    std::mutex mutex;
    Host* host = nullptr;
};

std::mutex g_gates_mutex;
std::vector<std::shared_ptr<AutoLockGate>>& gates() {
    static auto* all = new std::vector<std::shared_ptr<AutoLockGate>>();
    return *all;
}

}  // namespace

std::expected<void, std::string> start_auto_lock(std::shared_ptr<Core> core, Host& host) {
    std::shared_ptr<Clock> clock = native::imp::clock();
    auto gate = std::make_shared<AutoLockGate>();
    gate->host = &host;
    try {
        std::thread([core = std::move(core), gate, clock = std::move(clock)] {
            for (;;) {
                clock->sleep_for(std::chrono::seconds(1));
                std::lock_guard hold(gate->mutex);
                if (gate->host == nullptr) return;
                auto_lock_tick(*core, *gate->host, clock->now());
            }
        }).detach();
    } catch (const std::system_error& error) {
        return std::unexpected(std::string(error.what()));
    }
    std::lock_guard hold(g_gates_mutex);
    gates().push_back(std::move(gate));
    return {};
}

void stop_auto_lock() {
    std::vector<std::shared_ptr<AutoLockGate>> all;
    {
        std::lock_guard hold(g_gates_mutex);
        all.swap(gates());
    }
    // Waits for a check that is under way; after that no thread reaches its host again.
    for (auto& gate : all) {
        std::lock_guard hold(gate->mutex);
        gate->host = nullptr;
    }
}

}  // namespace zentoka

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
}

namespace {

// The start-up load's thread, joined when the program quits so it never talks to a shell that
// is going away. Never destroyed: a thread still running at exit must not end the process.
struct StartupLoad {
    std::mutex mutex;
    std::thread thread;
    std::atomic<bool> stop{false};
};

StartupLoad& startup_load() {
    static auto* load = new StartupLoad;
    return *load;
}

}  // namespace

void load_secrets_at_start(std::shared_ptr<Core> core, Host& host) {
    StartupLoad& load = startup_load();
    std::lock_guard hold(load.mutex);
    if (load.thread.joinable()) load.thread.join();
    load.stop.store(false);
    core->secrets_loading.store(true);
    auto run = [core, &host, &load] {
        core->load_secrets([&host, &load](bool tell) {
            if (load.stop.load()) return false;
            if (tell) host.emit("vault-changed", "null");
            return true;
        });
        core->secrets_loading.store(false);
        if (!load.stop.load()) host.emit("vault-changed", "null");
    };
    try {
        load.thread = std::thread(run);
    } catch (const std::system_error&) {
        // No thread to spare: load here, as a start without one would.
        run();
    }
}

void stop_secrets_load() {
    StartupLoad& load = startup_load();
    std::lock_guard hold(load.mutex);
    load.stop.store(true);
    if (load.thread.joinable()) load.thread.join();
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

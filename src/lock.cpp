// The lock: whether the app is locked, locking it, and what runs while it is.

#include <memory>

#include "core.hpp"
#include "host.hpp"
#include "keychain.hpp"
#include "lock.hpp"

namespace zentoka {

bool Core::is_locked() { return lock.lock()->locked; }

void Core::lock_now(Host& host) {
    {
        auto state = lock.lock();
        // Checked and changed under one hold, so two racing callers lock once and tell once.
        if (!state->lock_enabled || state->locked) return;
        state->locked = true;
        state->last_activity.reset();
    }
    {
        auto cache = secrets.lock();
        for (auto& [id, secret] : *cache) secret.clear();
        cache->clear();
    }
    {
        auto held = drafts.lock();
        for (auto& [id, draft] : *held) draft.secret.clear();
        held->clear();
    }
    clear_clipboard(host);
    host.emit("lock-changed", "true");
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

// The auto-lock loop acts on the idle clock, which nothing starts yet (the system
// notifications are not observed); until then there is no thread to run.
std::expected<void, std::string> start_auto_lock(std::shared_ptr<Core> /*core*/, Host& /*host*/) {
    return {};
}

}  // namespace zentoka

/*
 * Keeps keychain items in an in-memory map behind one mutex, with failures that can be scripted.
 * Each item operation takes the lock and passes through enter, which logs the call and may answer
 * with a failure before the map is touched. put and peek reach the map directly, so they leave no
 * trace in the log and meet no injected failure.
 */
#include "platform/keychain_memory.hpp"

#include <string.h>  // explicit_bzero

namespace zentoka::platform::keychain {

// Takes no lock, so all other use of the object must have ended by now.
MemoryKeychain::~MemoryKeychain() {
    for (auto& [key, bytes] : items_) wipe(bytes);
}

void MemoryKeychain::wipe(std::vector<std::uint8_t>& bytes) {
    // clear only sets the size to zero and leaves the old bytes in the buffer, so they are
    // overwritten first, with a call the optimizer may not drop.
    if (!bytes.empty()) explicit_bzero(bytes.data(), bytes.size());
    bytes.clear();
}

// The default_keychain_only and interaction_allowed flags are not part of the key: queries that
// differ only in them name the same item.
MemoryKeychain::Key MemoryKeychain::key_of(const Query& query) {
    // Login items carry no access group, whatever the query says.
    return {query.keychain, query.keychain == Keychain::Shared ? query.access_group : std::string(),
            query.service, query.account};
}

// Expects the caller to hold mutex_. An empty result means the operation may go on; a status is
// its final answer.
std::optional<Status> MemoryKeychain::enter(Op op, const Query& query) {
    // Logged before any check, so refused calls show up in calls() too.
    calls_.push_back({op, query});
    // The earliest injection that fits wins, and a field left unset in its match fits any query.
    // Injections come before the availability checks below and so override them.
    for (auto it = injections_.begin(); it != injections_.end(); ++it) {
        const Match& m = it->match;
        if (it->op != op) continue;
        if (m.keychain && *m.keychain != query.keychain) continue;
        if (m.service && *m.service != query.service) continue;
        if (m.account && *m.account != query.account) continue;
        if (m.default_keychain_only && *m.default_keychain_only != query.default_keychain_only) continue;
        // Copied out first, because the erase below destroys the entry. With times 2, the first
        // hit leaves 1 and the second reaches 0 and removes it; a negative count never runs out.
        const Status status = it->status;
        if (it->times > 0 && --it->times == 0) injections_.erase(it);
        return status;
    }
    if (query.keychain == Keychain::Shared && !shared_usable_) return Status::MissingEntitlement;
    if (query.default_keychain_only && (query.keychain != Keychain::Login || !default_keychain_)) {
        return Status::NoSuchKeychain;
    }
    return std::nullopt;
}

Status MemoryKeychain::add(const Query& query, std::span<const std::uint8_t> bytes) {
    std::lock_guard hold(mutex_);
    if (auto failed = enter(Op::Add, query)) return *failed;
    // An existing entry is left as it was, so a duplicate add keeps the old bytes.
    auto [it, inserted] = items_.try_emplace(key_of(query));
    if (!inserted) return Status::DuplicateItem;
    it->second.assign(bytes.begin(), bytes.end());
    return Status::Success;
}

Status MemoryKeychain::update(const Query& query, std::span<const std::uint8_t> bytes) {
    std::lock_guard hold(mutex_);
    if (auto failed = enter(Op::Update, query)) return *failed;
    auto it = items_.find(key_of(query));
    if (it == items_.end()) return Status::ItemNotFound;
    // Wiped before the assignment, since a longer value can move the vector to a new buffer and
    // free the old one with its bytes still in it.
    wipe(it->second);
    it->second.assign(bytes.begin(), bytes.end());
    return Status::Success;
}

Data MemoryKeychain::copy(const Query& query) {
    std::lock_guard hold(mutex_);
    if (auto failed = enter(Op::Copy, query)) return {*failed, {}};
    auto it = items_.find(key_of(query));
    if (it == items_.end()) return {Status::ItemNotFound, {}};
    return {Status::Success, it->second};
}

Status MemoryKeychain::remove_every_account(const Query& query) {
    std::lock_guard hold(mutex_);
    if (auto failed = enter(Op::Remove, query)) return *failed;
    const Key key = key_of(query);
    bool found = false;
    // Compares keychain, access group and service but not the account. erase invalidates the
    // current iterator, so the loop goes on from the one it returns.
    for (auto it = items_.begin(); it != items_.end();) {
        const auto& k = it->first;
        if (std::get<0>(k) == std::get<0>(key) && std::get<1>(k) == std::get<1>(key) &&
            std::get<2>(k) == std::get<2>(key)) {
            wipe(it->second);
            it = items_.erase(it);
            found = true;
        } else {
            ++it;
        }
    }
    return found ? Status::Success : Status::ItemNotFound;
}

AllData MemoryKeychain::copy_every_account(const Query& query) {
    std::lock_guard hold(mutex_);
    if (auto failed = enter(Op::Copy, query)) return {*failed, {}};
    const Key key = key_of(query);
    AllData out;
    for (const auto& [k, bytes] : items_) {
        if (std::get<0>(k) == std::get<0>(key) && std::get<1>(k) == std::get<1>(key) &&
            std::get<2>(k) == std::get<2>(key)) {
            // enter saw only the query's account, so injections are matched again with each stored
            // item's account. One that fits fails the whole read, and no partial list is returned.
            for (const Injection& injection : injections_) {
                const Match& m = injection.match;
                if (injection.op == Op::Copy && (!m.keychain || *m.keychain == query.keychain) &&
                    (!m.service || *m.service == query.service) &&
                    (!m.account || *m.account == std::get<3>(k)) &&
                    (!m.default_keychain_only || !*m.default_keychain_only)) {
                    return {injection.status, {}};
                }
            }
            out.items.emplace_back(std::get<3>(k), bytes);
        }
    }
    if (out.items.empty()) out.status = Status::ItemNotFound;
    return out;
}

Status MemoryKeychain::remove(const Query& query) {
    std::lock_guard hold(mutex_);
    if (auto failed = enter(Op::Remove, query)) return *failed;
    auto it = items_.find(key_of(query));
    if (it == items_.end()) return Status::ItemNotFound;
    wipe(it->second);
    items_.erase(it);
    return Status::Success;
}

bool MemoryKeychain::has_default_keychain() {
    std::lock_guard hold(mutex_);
    return default_keychain_;
}

void MemoryKeychain::inject(Op op, Status status, Match match, int times) {
    // A stored zero would never count down in enter and would act like an endless injection, so it
    // is dropped here.
    if (times == 0) return;
    std::lock_guard hold(mutex_);
    injections_.push_back({op, status, std::move(match), times});
}

void MemoryKeychain::inject(Op op, Status status) { inject(op, status, Match{}, -1); }

void MemoryKeychain::set_shared_usable(bool usable) {
    std::lock_guard hold(mutex_);
    shared_usable_ = usable;
}

void MemoryKeychain::set_default_keychain(bool present) {
    std::lock_guard hold(mutex_);
    default_keychain_ = present;
}

// Creates or replaces without a DuplicateItem answer.
void MemoryKeychain::put(const Query& query, std::span<const std::uint8_t> bytes) {
    std::lock_guard hold(mutex_);
    auto& slot = items_[key_of(query)];
    wipe(slot);
    slot.assign(bytes.begin(), bytes.end());
}

std::optional<std::vector<std::uint8_t>> MemoryKeychain::peek(const Query& query) const {
    std::lock_guard hold(mutex_);
    auto it = items_.find(key_of(query));
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

std::size_t MemoryKeychain::size() const {
    std::lock_guard hold(mutex_);
    return items_.size();
}

// Returns a copy made under the lock, so later calls do not change what the caller holds.
std::vector<MemoryKeychain::Call> MemoryKeychain::calls() const {
    std::lock_guard hold(mutex_);
    return calls_;
}

void MemoryKeychain::clear_calls() {
    std::lock_guard hold(mutex_);
    calls_.clear();
}

}  // namespace zentoka::platform::keychain

#include "keychain.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zentoka::keychain {

using platform::keychain::Backend;
using platform::keychain::Keychain;

namespace {

struct State {
    std::mutex backend_mutex;
    std::shared_ptr<Backend> backend;
    // The probe: the first caller runs it under the mutex, later callers wait for its answer.
    // Its outcome is one atomic value, so a reader never sees "probed" with a stale answer.
    std::mutex probe_mutex;
    enum Probe : int { Unprobed, Shared, LoginOnly };
    std::atomic<int> probe{Unprobed};
    // A login copy stayed behind in this run; and whether the one-time move is complete.
    std::atomic<bool> legacy_left{false};
    std::atomic<bool> legacy_moved{false};
};

// Never destroyed: a task still reading the keychain while the process ends must not find the
// backend gone, and nothing of ours runs during static destruction.
State& state() {
    static auto* s = new State;
    return *s;
}

std::shared_ptr<Backend> backend() {
    State& s = state();
    std::lock_guard hold(s.backend_mutex);
    if (!s.backend) s.backend = platform::keychain::secret_service();
    return s.backend;
}

bool succeeded(Status status) { return status == Status::Success; }

// A delete that found nothing, or ran without the entitlement, leaves nothing behind.
bool gone(Status status) {
    return status == Status::Success || status == Status::ItemNotFound ||
           status == Status::MissingEntitlement;
}

Query login_in(std::string_view service, std::string_view account) {
    return Query{std::string(service), std::string(account), Keychain::Login, {}, false};
}

// The form every item uses in this run.
Query query_for(std::string_view service, std::string_view account) {
    return imp::shared_available() ? imp::shared_in(service, account) : login_in(service, account);
}

std::expected<Secret, Status> read(const Query& query) {
    platform::keychain::Data data = backend()->copy(query);
    if (!succeeded(data.status)) return std::unexpected(data.status);
    return Secret(std::move(data.bytes));
}

// Add, and update in place when the item exists already.
Status write(const Query& query, std::span<const std::uint8_t> bytes) {
    auto kc = backend();
    Status status = kc->add(query, bytes);
    if (status == Status::DuplicateItem) status = kc->update(query, bytes);
    return status;
}

std::expected<void, Status> as_result(Status status) {
    if (succeeded(status)) return {};
    return std::unexpected(status);
}

// A login-only secret found after the shared read missed: copy it over, and drop the login
// copy only once the shared one exists, so a refused write never loses the secret.
std::expected<Secret, Status> move_legacy(std::string_view id) {
    const auto legacy = imp::legacy_only(id);
    if (!legacy) return std::unexpected(Status::ItemNotFound);
    auto found = read(*legacy);
    if (!found) return std::unexpected(Status::ItemNotFound);
    if (!succeeded(write(imp::shared_in(SERVICE, id), found->bytes())) ||
        !gone(imp::legacy_only_delete(id))) {
        state().legacy_left.store(true);
    }
    return found;
}

}  // namespace

std::string_view message(Status status) { return platform::keychain::status_text(status); }

void use_backend(std::shared_ptr<Backend> replacement) {
    State& s = state();
    std::scoped_lock hold(s.backend_mutex, s.probe_mutex);
    s.backend = std::move(replacement);
    s.probe.store(State::Unprobed, std::memory_order_release);
    s.legacy_left.store(false);
    s.legacy_moved.store(false);
}

namespace imp {

Query shared_in(std::string_view service, std::string_view account) {
    return Query{std::string(service), std::string(account), Keychain::Shared, std::string(ACCESS_GROUP),
                 false};
}

bool shared_available() {
    State& s = state();
    if (const int known = s.probe.load(std::memory_order_acquire); known != State::Unprobed) {
        return known == State::Shared;
    }
    std::lock_guard hold(s.probe_mutex);
    int known = s.probe.load(std::memory_order_acquire);
    if (known == State::Unprobed) {
        // Only a missing entitlement rules the shared keychain out; "not found" is the usual
        // answer of a usable one, and any other failure is taken as usable too.
        const Status status = backend()->copy(shared_in(SERVICE, PROBE_ACCOUNT)).status;
        known = status != Status::MissingEntitlement ? State::Shared : State::LoginOnly;
        s.probe.store(known, std::memory_order_release);
    }
    return known == State::Shared;
}

std::optional<Query> legacy_only(std::string_view id) {
    if (!backend()->has_default_keychain()) return std::nullopt;
    Query query = login_in(SERVICE, id);
    query.default_keychain_only = true;
    return query;
}

Status legacy_only_delete(std::string_view id) {
    const auto legacy = legacy_only(id);
    if (!legacy) return Status::Success;
    return backend()->remove(*legacy);
}

std::expected<Secret, Status> load(std::string_view id) {
    if (!shared_available()) return read(login_in(SERVICE, id));
    auto shared = read(shared_in(SERVICE, id));
    if (shared || shared.error() != Status::ItemNotFound) return shared;
    return move_legacy(id);
}

std::optional<std::map<std::string, Secret>> load_every() {
    platform::keychain::AllData all = backend()->copy_every_account(query_for(SERVICE, ""));
    if (!succeeded(all.status)) return std::nullopt;
    std::map<std::string, Secret> out;
    for (auto& [account, bytes] : all.items)
        out.insert_or_assign(std::move(account), Secret(std::move(bytes)));
    return out;
}

std::expected<void, Status> save(std::string_view id, std::span<const std::uint8_t> secret) {
    if (!shared_available()) return as_result(write(login_in(SERVICE, id), secret));
    if (Status status = write(shared_in(SERVICE, id), secret); !succeeded(status)) {
        return std::unexpected(status);
    }
    // Two round trips to the keyring per save, worth skipping once no login copy can be left.
    if (!state().legacy_moved.load()) (void)legacy_only_delete(id);
    return {};
}

std::expected<void, Status> save_new(std::string_view id, std::span<const std::uint8_t> secret) {
    return as_result(backend()->add_new(query_for(SERVICE, id), secret));
}

void legacy_move_checked() {
    State& s = state();
    if (!s.legacy_left.load()) s.legacy_moved.store(true);
}

std::expected<void, Status> remove(std::string_view id) {
    if (!shared_available()) {
        const Status status = backend()->remove(login_in(SERVICE, id));
        return gone(status) ? std::expected<void, Status>() : std::unexpected(status);
    }
    // Both copies go, whatever the first delete answered.
    const Status shared = backend()->remove(shared_in(SERVICE, id));
    const Status legacy = legacy_only_delete(id);
    if (!gone(shared)) return std::unexpected(shared);
    if (!gone(legacy)) return std::unexpected(legacy);
    return {};
}

namespace {

// The keychains an account secret can be in during this run: the shared one first.
std::vector<Query> account_lists(std::string_view id) {
    std::vector<Query> out;
    if (shared_available()) out.push_back(shared_in(SERVICE, id));
    out.push_back(login_in(SERVICE, id));
    return out;
}

}  // namespace

std::expected<bool, Status> remove_everywhere(std::string_view id) {
    // Both keychains, whatever the probe said: a secret written in a run that could use the
    // shared keychain is there even when this run cannot reach it.
    bool found = false;
    for (const Query& item : {shared_in(SERVICE, id), login_in(SERVICE, id)}) {
        const Status status = backend()->remove(item);
        if (status == Status::Success) {
            found = true;
        } else if (status != Status::ItemNotFound &&
                   !(status == Status::MissingEntitlement && !shared_available())) {
            return std::unexpected(status);
        }
    }
    return found;
}

std::expected<void, Status> remove_every() {
    for (const Query& list : account_lists("")) {
        const Status status = backend()->remove_every_account(list);
        // A keychain that cannot delete by service alone had its listed secrets deleted one by one.
        if (!gone(status) && status != Status::Param) return std::unexpected(status);
    }
    return {};
}

std::optional<Secret> load_item(std::string_view account) {
    auto found = read(query_for(BACKUP_SERVICE, account));
    if (!found) return std::nullopt;
    return std::move(*found);
}

std::expected<void, Status> save_item(std::string_view account, std::span<const std::uint8_t> bytes) {
    return as_result(write(query_for(BACKUP_SERVICE, account), bytes));
}

Status delete_item(std::string_view account) { return backend()->remove(query_for(BACKUP_SERVICE, account)); }

}  // namespace imp
}  // namespace zentoka::keychain

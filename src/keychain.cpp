#include "keychain.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>

namespace zentoka::keychain {

using platform::keychain::Backend;
using platform::keychain::Keychain;

namespace {

struct State {
    std::mutex backend_mutex;
    std::shared_ptr<Backend> backend;
    // The probe: the first caller runs it under the mutex, later callers wait for its answer.
    std::mutex probe_mutex;
    std::atomic<bool> probed{false};
    bool shared = false;
    // A login copy stayed behind in this run; and whether the one-time move is complete.
    std::atomic<bool> legacy_left{false};
    std::atomic<bool> legacy_moved{false};
};

State& state() {
    static State s;
    return s;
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
    s.probed.store(false, std::memory_order_release);
    s.shared = false;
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
    if (s.probed.load(std::memory_order_acquire)) return s.shared;
    std::lock_guard hold(s.probe_mutex);
    if (!s.probed.load(std::memory_order_relaxed)) {
        // Only a missing entitlement rules the shared keychain out; "not found" is the usual
        // answer of a usable one, and any other failure is taken as usable too.
        const Status status = backend()->copy(shared_in(SERVICE, PROBE_ACCOUNT)).status;
        s.shared = status != Status::MissingEntitlement;
        s.probed.store(true, std::memory_order_release);
    }
    return s.shared;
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

#include <utility>

#include "platform/keychain.hpp"
#include "secret_store.hpp"

namespace zentoka::security_ext {

namespace keychain = platform::keychain;

namespace {

// The Secret Service has no synchronised keychain; a synchronised item is kept as an item of
// its own beside the device-only one, under its access group with this suffix, so both can
// exist at once for one account, as they can where items synchronise.
constexpr std::string_view kSynchronizedSuffix = ".synchronizable";

std::int32_t raw(keychain::Status status) { return static_cast<std::int32_t>(status); }

}  // namespace

KeychainSecretStore::KeychainSecretStore(std::string service, SecretProtection protection)
    : KeychainSecretStore(std::move(service), protection, keychain::secret_service()) {}

KeychainSecretStore::KeychainSecretStore(std::string service, SecretProtection protection,
                                         std::shared_ptr<keychain::Backend> backend, std::string accessGroup)
    : service_(std::move(service)),
      protection_(protection),
      keychain_(std::move(backend)),
      accessGroup_(std::move(accessGroup)) {}

KeychainSecretStore::Synchronizable KeychainSecretStore::own() const {
    return protection_ == SecretProtection::iCloudKeychain ? Synchronizable::yes : Synchronizable::no;
}

namespace {

keychain::Query itemQuery(const std::string& service, const std::string& group, const UUID* id,
                          KeychainSecretStore::Synchronizable sync) {
    keychain::Query q;
    q.service = service;
    q.account = id != nullptr ? id->uuidString() : std::string{};
    q.keychain = keychain::Keychain::Shared;  // the data-protection keychain
    q.access_group = group;
    if (sync == KeychainSecretStore::Synchronizable::yes) q.access_group += kSynchronizedSuffix;
    // A keychain that would need the user to unlock it answers "unavailable" instead.
    q.interaction_allowed = false;
    return q;
}

KeychainSecretStore::Synchronizable opposite(KeychainSecretStore::Synchronizable s) {
    return s == KeychainSecretStore::Synchronizable::yes ? KeychainSecretStore::Synchronizable::no
                                                         : KeychainSecretStore::Synchronizable::yes;
}

}  // namespace

std::expected<otp_ext::SecretBytes, SecretStoreError> KeychainSecretStore::read(const UUID& id,
                                                                                Synchronizable sync) {
    keychain::Data data = keychain_->copy(itemQuery(service_, accessGroup_, &id, sync));
    otp_ext::SecretBytes secret(std::move(data.bytes));
    if (data.status != keychain::Status::Success)
        return std::unexpected(SecretStoreError::fromStatus(raw(data.status)));
    return secret;
}

std::expected<void, SecretStoreError> KeychainSecretStore::deleteItem(const UUID& id, Synchronizable sync) {
    const keychain::Status status = keychain_->remove(itemQuery(service_, accessGroup_, &id, sync));
    if (status == keychain::Status::Success || status == keychain::Status::ItemNotFound) return {};
    return std::unexpected(SecretStoreError::fromStatus(raw(status)));
}

std::expected<void, SecretStoreError> KeychainSecretStore::save(std::span<const std::uint8_t> secret,
                                                                const UUID& id) {
    const keychain::Query query = itemQuery(service_, accessGroup_, &id, own());
    keychain::Status status = keychain_->update(query, secret);
    if (status == keychain::Status::ItemNotFound) status = keychain_->add(query, secret);
    if (status != keychain::Status::Success)
        return std::unexpected(SecretStoreError::fromStatus(raw(status)));
    // A synchronised store leaves no device-only copy of the account behind.
    if (protection_ == SecretProtection::iCloudKeychain) return deleteItem(id, Synchronizable::no);
    return {};
}

std::expected<otp_ext::SecretBytes, SecretStoreError> KeychainSecretStore::load(const UUID& id) {
    auto first = read(id, own());
    if (first || first.error().kind != SecretStoreError::Kind::notFound) return first;
    return read(id, opposite(own()));
}

std::vector<KeychainSecretStore::Synchronizable> KeychainSecretStore::deletable() const {
    // A synchronised store removes both kinds ("any"); a device-only store touches device-only
    // items alone, so deleting on this machine never takes the secret off the user's others.
    if (protection_ == SecretProtection::iCloudKeychain) return {Synchronizable::no, Synchronizable::yes};
    return {Synchronizable::no};
}

std::expected<void, SecretStoreError> KeychainSecretStore::deleteSecret(const UUID& id) {
    for (Synchronizable sync : deletable()) {
        if (auto r = deleteItem(id, sync); !r) return r;
    }
    return {};
}

std::expected<void, SecretStoreError> KeychainSecretStore::deleteAll() {
    for (Synchronizable sync : deletable()) {
        const keychain::Status status =
            keychain_->remove_every_account(itemQuery(service_, accessGroup_, nullptr, sync));
        if (status != keychain::Status::Success && status != keychain::Status::ItemNotFound) {
            return std::unexpected(SecretStoreError::fromStatus(raw(status)));
        }
    }
    return {};
}

std::expected<void, SecretStoreError> KeychainSecretStore::adopt(const std::vector<UUID>& ids) {
    for (const UUID& id : ids) {
        auto secret = load(id);
        if (!secret) {
            if (secret.error().kind == SecretStoreError::Kind::notFound) continue;
            return std::unexpected(secret.error());
        }
        // Into a device-only store this adds the device copy and leaves a synchronised one in
        // place: deleting that would take the secret off the user's other machines.
        if (auto saved = save(secret->bytes(), id); !saved) return saved;
    }
    return {};
}

}  // namespace zentoka::security_ext

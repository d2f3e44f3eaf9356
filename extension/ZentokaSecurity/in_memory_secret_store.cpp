/*
 * Maps keychain status numbers to store errors, and keeps secrets in a map guarded by one mutex.
 * Each map operation holds the lock until it returns, so threads never see a half-made change.
 */
#include "secret_store.hpp"

namespace zentoka::security_ext {

SecretStoreError SecretStoreError::fromStatus(std::int32_t status) {
    switch (status) {
        case -25300:
            return notFound();  // item not found
        case -25308:
            return unavailable();  // interaction not allowed
        case -25291:
            return unavailable();  // keychain not available
        default:
            // The number is kept so that the text can show it: -50 becomes "unexpected(-50)".
            return unexpected(status);
    }
}

std::string errorCode(const SecretStoreError& error) {
    switch (error.kind) {
        case SecretStoreError::Kind::notFound:
            return "notFound";
        case SecretStoreError::Kind::unavailable:
            return "unavailable";
        case SecretStoreError::Kind::unexpected:
            return "unexpected(" + std::to_string(error.status) + ")";
    }
    return "unexpected";
}

std::expected<void, SecretStoreError> InMemorySecretStore::save(std::span<const std::uint8_t> secret,
                                                                const UUID& id) {
    std::lock_guard hold(lock_);
    // A second save under the same id replaces the secret; a plain insert would keep the old one.
    items_.insert_or_assign(id, otp_ext::SecretBytes(secret));
    return {};
}

std::expected<otp_ext::SecretBytes, SecretStoreError> InMemorySecretStore::load(const UUID& id) {
    std::lock_guard hold(lock_);
    auto it = items_.find(id);
    if (it == items_.end()) return std::unexpected(SecretStoreError::notFound());
    // The caller gets its own clone, made under the lock, and the stored secret stays for later
    // loads.
    return it->second.clone();
}

std::expected<void, SecretStoreError> InMemorySecretStore::deleteSecret(const UUID& id) {
    std::lock_guard hold(lock_);
    // Erasing an absent id does nothing, so deleting twice succeeds, as it does in the keychain
    // store.
    items_.erase(id);
    return {};
}

std::expected<void, SecretStoreError> InMemorySecretStore::deleteAll() {
    std::lock_guard hold(lock_);
    items_.clear();
    return {};
}

std::size_t InMemorySecretStore::count() const {
    std::lock_guard hold(lock_);
    return items_.size();
}

}  // namespace zentoka::security_ext

#pragma once
// Storage of account secrets keyed by UUID: the interface, a keychain store and a memory store.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ZentokaOTP/secret_bytes.hpp"
#include "ZentokaSecurity/uuid.hpp"

namespace zentoka::platform::keychain {
class Backend;
}

namespace zentoka::security_ext {

struct SecretStoreError {
    enum class Kind : std::uint8_t { unexpected, notFound, unavailable };
    Kind kind;
    std::int32_t status = 0;  // the system's status, for `unexpected`

    static SecretStoreError notFound() { return {Kind::notFound, 0}; }
    static SecretStoreError unavailable() { return {Kind::unavailable, 0}; }
    static SecretStoreError unexpected(std::int32_t status) { return {Kind::unexpected, status}; }
    // Success is no error: call only with a failing status.
    static SecretStoreError fromStatus(std::int32_t status);

    friend bool operator==(const SecretStoreError&, const SecretStoreError&) = default;
};

[[nodiscard]] std::string errorCode(const SecretStoreError& error);

class SecretStore {
public:
    virtual ~SecretStore() = default;
    [[nodiscard]] virtual std::expected<void, SecretStoreError> save(std::span<const std::uint8_t> secret,
                                                                     const UUID& id) = 0;
    [[nodiscard]] virtual std::expected<otp_ext::SecretBytes, SecretStoreError> load(const UUID& id) = 0;
    [[nodiscard]] virtual std::expected<void, SecretStoreError> deleteSecret(const UUID& id) = 0;
    [[nodiscard]] virtual std::expected<void, SecretStoreError> deleteAll() = 0;
};

enum class SecretProtection : std::uint8_t { thisDeviceOnly, iCloudKeychain };

// Secrets as generic-password items of the data-protection keychain, on this device only or
// synchronised. Holds no state of its own; every call builds its queries anew.
class KeychainSecretStore final : public SecretStore {
public:
    // The extension's own access group, the default group of its keychain items.
    static constexpr std::string_view kDefaultAccessGroup = "7KQ4MV2XPD.morveltazentokamac";

    // Items of the system keychain.
    KeychainSecretStore(std::string service, SecretProtection protection);
    KeychainSecretStore(std::string service, SecretProtection protection,
                        std::shared_ptr<platform::keychain::Backend> keychain,
                        std::string accessGroup = std::string(kDefaultAccessGroup));

    [[nodiscard]] const std::string& service() const { return service_; }
    [[nodiscard]] SecretProtection protection() const { return protection_; }

    std::expected<void, SecretStoreError> save(std::span<const std::uint8_t> secret, const UUID& id) override;
    std::expected<otp_ext::SecretBytes, SecretStoreError> load(const UUID& id) override;
    // Removes the id's items of this store's kind: both kinds for a synchronised store, only
    // the device-only item for a device-only one.
    std::expected<void, SecretStoreError> deleteSecret(const UUID& id) override;
    // Removes every item of the service of this store's kind, as deleteSecret does.
    std::expected<void, SecretStoreError> deleteAll() override;
    // Moves the items of the ids to this store's protection; ids without an item are passed
    // over. The first keychain failure stops the walk.
    [[nodiscard]] std::expected<void, SecretStoreError> adopt(const std::vector<UUID>& ids);

    enum class Synchronizable : std::uint8_t { no, yes };

private:
    [[nodiscard]] std::expected<otp_ext::SecretBytes, SecretStoreError> read(const UUID& id,
                                                                             Synchronizable sync);
    [[nodiscard]] std::expected<void, SecretStoreError> deleteItem(const UUID& id, Synchronizable sync);
    [[nodiscard]] Synchronizable own() const;
    // The kinds of item that delete and deleteAll remove for this protection.
    [[nodiscard]] std::vector<Synchronizable> deletable() const;

    std::string service_;
    SecretProtection protection_;
    std::shared_ptr<platform::keychain::Backend> keychain_;
    std::string accessGroup_;
};

// Secrets in memory behind a lock; one instance may be shared between threads.
class InMemorySecretStore final : public SecretStore {
public:
    std::expected<void, SecretStoreError> save(std::span<const std::uint8_t> secret, const UUID& id) override;
    std::expected<otp_ext::SecretBytes, SecretStoreError> load(const UUID& id) override;
    std::expected<void, SecretStoreError> deleteSecret(const UUID& id) override;
    std::expected<void, SecretStoreError> deleteAll() override;
    [[nodiscard]] std::size_t count() const;

private:
    mutable std::mutex lock_;
    std::map<UUID, otp_ext::SecretBytes> items_;
};

}  // namespace zentoka::security_ext

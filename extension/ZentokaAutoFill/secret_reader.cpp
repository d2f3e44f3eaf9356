#include "secret_reader.hpp"

#include <memory>

#include "platform/keychain.hpp"

namespace zentoka::autofill_ext {

SecretQuery secretQuery(std::string_view account, std::string_view accessGroup) {
    return SecretQuery{
        "genp", std::string(kSecretService), std::string(account), std::string(accessGroup), true, true,
        "one"};
}

std::optional<otp_ext::SecretBytes> readSecret(std::string_view account, const BundleInfo& info,
                                               platform::keychain::Backend& keychain) {
    // Read again on every call, as the bundle's value is.
    const auto group = info.text("ZentokaKeychainGroup");
    if (!group) return std::nullopt;
    const SecretQuery query = secretQuery(account, *group);
    // The system keychain's own form of the query: a generic password in the data-protection
    // keychain, copied with its data, one match.
    platform::keychain::Query q;
    q.service = query.service;
    q.account = query.account;
    q.keychain = platform::keychain::Keychain::Shared;
    q.access_group = query.accessGroup;
    // The panel never asks to unlock the keyring: a locked item reads as missing.
    q.interaction_allowed = false;
    platform::keychain::Data data = keychain.copy(q);
    otp_ext::SecretBytes secret(std::move(data.bytes));
    if (data.status != platform::keychain::Status::Success) return std::nullopt;
    return secret;
}

}  // namespace zentoka::autofill_ext

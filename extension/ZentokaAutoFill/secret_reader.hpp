#pragma once
// Reading one account's secret from the shared keychain, where the main program keeps it.

#include <optional>
#include <string>
#include <string_view>

#include "ZentokaAutoFill/bundle_info.hpp"
#include "ZentokaOTP/secret_bytes.hpp"

namespace zentoka::platform::keychain {
class Backend;
}

namespace zentoka::autofill_ext {

// The service of the account secrets: 33 bytes, an em dash between spaces.
inline constexpr std::string_view kSecretService = "Zentoka (Mac) \xE2\x80\x94 two-factor keys";

// The one query of the reader, exactly these seven attributes.
struct SecretQuery {
    std::string itemClass;  // "genp": generic password
    std::string service;
    std::string account;
    std::string accessGroup;
    bool useDataProtectionKeychain;
    bool returnData;
    std::string matchLimit;  // "one"

    friend bool operator==(const SecretQuery&, const SecretQuery&) = default;
};

[[nodiscard]] SecretQuery secretQuery(std::string_view account, std::string_view accessGroup);

// The secret bytes exactly as stored, or none: no keychain group configured (then the keychain
// is not asked), no item, or any failure.
[[nodiscard]] std::optional<otp_ext::SecretBytes> readSecret(std::string_view account, const BundleInfo& info,
                                                             platform::keychain::Backend& keychain);
// The same for the running extension: its bundle information and the system keychain.
[[nodiscard]] std::optional<otp_ext::SecretBytes> readSecret(std::string_view account);

}  // namespace zentoka::autofill_ext

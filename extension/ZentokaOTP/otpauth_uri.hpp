#pragma once
// otpauth:// links: one account each, read and written.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "otp_generator.hpp"
#include "secret_bytes.hpp"

namespace zentoka::otp_ext {

// One parsed account.
struct OTPAccountPayload {
    std::string issuer;
    std::string accountName;
    SecretBytes secret;  // the raw HMAC key
    OTPParameters parameters;

    [[nodiscard]] OTPAccountPayload clone() const {
        return {issuer, accountName, secret.clone(), parameters};
    }
    friend bool operator==(const OTPAccountPayload&, const OTPAccountPayload&) = default;
};

struct OTPAuthURI {
    enum class ParseError : std::uint8_t {
        notOTPAuth,
        unsupportedType,
        missingSecret,
        invalidSecret,
        unsupportedAlgorithm,
        unsupportedDigits,
        unsupportedPeriod,
        missingCounter,
        invalidCounter,
    };

    static constexpr std::size_t minimumSecretBytes = 10;

    // Errors are reported in the order the link is read: type, secret, algorithm, digits,
    // period or counter.
    [[nodiscard]] static std::expected<OTPAccountPayload, ParseError> parse(std::string_view text);
    // The link of a payload; the empty text when it cannot be composed.
    [[nodiscard]] static std::string make(const OTPAccountPayload& payload);
};

[[nodiscard]] std::string_view errorCode(OTPAuthURI::ParseError error);

}  // namespace zentoka::otp_ext

template <>
struct std::hash<zentoka::otp_ext::OTPAccountPayload> {
    std::size_t operator()(const zentoka::otp_ext::OTPAccountPayload& p) const noexcept;
};

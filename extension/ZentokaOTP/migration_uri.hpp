#pragma once
// Google Authenticator transfer links (otpauth-migration:), read into a batch of accounts.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "otpauth_uri.hpp"

namespace zentoka::otp_ext {

// The result of one transfer link.
struct OTPMigrationBatch {
    struct Skipped {
        enum class Reason : std::uint8_t {
            unsupportedAlgorithm,
            unsupportedType,
            unsupportedDigits,
            unsupportedPeriod,  // never produced by the transfer-link reader
            invalidSecret,
        };
        std::string issuer;
        std::string accountName;
        Reason reason;
        friend bool operator==(const Skipped&, const Skipped&) = default;
    };

    std::vector<OTPAccountPayload> accounts;
    std::vector<Skipped> skipped;
    std::int64_t batchIndex = 0;
    std::int64_t batchSize = 1;  // at least 1
    std::int64_t batchID = 0;

    friend bool operator==(const OTPMigrationBatch&, const OTPMigrationBatch&) = default;
};

[[nodiscard]] std::string_view reasonCode(OTPMigrationBatch::Skipped::Reason reason);

struct OTPMigrationURI {
    enum class ParseError : std::uint8_t { notMigration, missingData, invalidData, empty };

    // Payloads above this size are refused before they are read.
    static constexpr std::size_t maximumPayloadBytes = 65'536;

    [[nodiscard]] static bool isMigration(std::string_view text);
    [[nodiscard]] static std::expected<OTPMigrationBatch, ParseError> parse(std::string_view text);
};

[[nodiscard]] std::string_view errorCode(OTPMigrationURI::ParseError error);

}  // namespace zentoka::otp_ext

template <>
struct std::hash<zentoka::otp_ext::OTPMigrationBatch> {
    std::size_t operator()(const zentoka::otp_ext::OTPMigrationBatch& b) const noexcept;
};

#pragma once
// One-time codes: HOTP (RFC 4226), TOTP (RFC 6238), the countdown window and code grouping.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zentoka::otp_ext {

// A moment as seconds since 1970, fractions included.
using Date = std::chrono::time_point<std::chrono::system_clock, std::chrono::duration<double>>;
[[nodiscard]] Date dateSince1970(double seconds);
[[nodiscard]] double secondsSince1970(Date date);

// The HMAC digest.
enum class OTPAlgorithm : std::uint8_t { sha1, sha256, sha512 };
inline constexpr std::array<OTPAlgorithm, 3> allAlgorithms{OTPAlgorithm::sha1, OTPAlgorithm::sha256,
                                                           OTPAlgorithm::sha512};
// "SHA1", "SHA256", "SHA512": the raw value, which is also the id and the JSON form.
[[nodiscard]] std::string_view rawValue(OTPAlgorithm algorithm);
// "SHA-1", "SHA-256", "SHA-512".
[[nodiscard]] std::string_view displayName(OTPAlgorithm algorithm);
// Exact, case-sensitive match of the raw value.
[[nodiscard]] std::optional<OTPAlgorithm> algorithmFromRaw(std::string_view raw);

// The code kind.
enum class OTPKind : std::uint8_t { totp, hotp };
inline constexpr std::array<OTPKind, 2> allKinds{OTPKind::totp, OTPKind::hotp};
[[nodiscard]] std::string_view rawValue(OTPKind kind);     // "totp", "hotp"
[[nodiscard]] std::string_view displayName(OTPKind kind);  // "TOTP", "HOTP"
[[nodiscard]] std::optional<OTPKind> kindFromRaw(std::string_view raw);

enum class ValidationError : std::uint8_t { unsupportedDigits, unsupportedPeriod };
[[nodiscard]] std::string_view errorCode(ValidationError error);

// The parameters of one account; created with all five fields.
struct OTPParameters {
    OTPKind kind;
    OTPAlgorithm algorithm;
    std::int64_t digits;
    std::int64_t period;
    std::uint64_t counter;

    static constexpr std::int64_t minimumDigits = 6;
    static constexpr std::int64_t maximumDigits = 8;
    static constexpr std::int64_t minimumPeriod = 1;
    static constexpr std::int64_t maximumPeriod = 86'400;
    static constexpr std::int64_t defaultPeriod = 30;

    // Digits first, then (time-based only) the period; the counter is never looked at.
    [[nodiscard]] std::expected<void, ValidationError> validate() const;

    friend bool operator==(const OTPParameters&, const OTPParameters&) = default;
};

enum class JSONError : std::uint8_t { invalidJSON };
// {"kind","algorithm","digits","period","counter"} in that order.
[[nodiscard]] nlohmann::ordered_json toJSON(const OTPParameters& parameters);
// All five members required with their types; the values are not validated.
[[nodiscard]] std::expected<OTPParameters, JSONError> parametersFromJSON(const nlohmann::json& value);

enum class GenerationError : std::uint8_t { emptySecret, invalidParameters, timeOutOfRange };
[[nodiscard]] std::string_view errorCode(GenerationError error);

// Stateless code generation; every operation is a pure function of its arguments.
struct OTPGenerator {
    [[nodiscard]] static std::expected<std::string, GenerationError> hotp(
        std::span<const std::uint8_t> secret, std::uint64_t counter, OTPAlgorithm algorithm,
        std::int64_t digits);
    [[nodiscard]] static std::expected<std::uint64_t, GenerationError> timeStep(Date at, std::int64_t period);
    [[nodiscard]] static std::expected<std::string, GenerationError> totp(
        std::span<const std::uint8_t> secret, Date at, std::int64_t period, OTPAlgorithm algorithm,
        std::int64_t digits);
    [[nodiscard]] static std::expected<std::string, GenerationError> code(
        std::span<const std::uint8_t> secret, const OTPParameters& parameters, Date at);
};

// The position inside the current time step, for countdowns.
struct TOTPWindow {
    std::int64_t period;  // the step length used, at least 1
    double remaining;     // seconds until the next step, in (0, period]
    Date expiresAt;

    TOTPWindow(Date date, std::int64_t period);

    [[nodiscard]] std::int64_t remainingSeconds() const;
    [[nodiscard]] double fractionRemaining() const;
    [[nodiscard]] bool isEndingSoon() const;

    friend bool operator==(const TOTPWindow&, const TOTPWindow&) = default;
};

// "123 456": the code in two groups for reading aloud; 7 characters split 4 + 3.
[[nodiscard]] std::string groupedOTP(std::string_view code);

}  // namespace zentoka::otp_ext

template <>
struct std::hash<zentoka::otp_ext::OTPParameters> {
    std::size_t operator()(const zentoka::otp_ext::OTPParameters& p) const noexcept;
};

#pragma once
// Code parameters, parsed accounts, otpauth:// links and RFC 4226 / RFC 6238 codes.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "secret.hpp"

// OpenSSL's EVP_MAC_CTX, kept opaque here.
struct evp_mac_ctx_st;

namespace zentoka {

// The code kind: "totp" (time-based) or "hotp" (counter-based).
struct Kind {
    enum Value : std::uint8_t { Totp, Hotp };
    Value value = Totp;

    constexpr Kind() = default;
    constexpr Kind(Value v) : value(v) {}               // NOLINT: used like the enumeration it wraps
    constexpr operator Value() const { return value; }  // NOLINT
    [[nodiscard]] std::string_view text() const;
};

// The HMAC digest: "SHA1", "SHA256" or "SHA512".
struct Algorithm {
    enum Value : std::uint8_t { Sha1, Sha256, Sha512 };
    Value value = Sha1;

    constexpr Algorithm() = default;
    constexpr Algorithm(Value v) : value(v) {}          // NOLINT
    constexpr operator Value() const { return value; }  // NOLINT
    [[nodiscard]] std::string_view text() const;
    // Upper-cases ASCII letters and drops every "-" before comparing; no other aliases.
    [[nodiscard]] static std::optional<Algorithm> parse(std::string_view text);
};

struct Params {
    Kind kind;
    Algorithm algorithm;
    std::uint32_t digits = 6;
    std::uint32_t period = 30;
    std::uint64_t counter = 0;

    friend bool operator==(const Params&, const Params&) = default;
};

// Compact object {"kind","algorithm","digits","period","counter"} in that order.
[[nodiscard]] nlohmann::ordered_json to_json(const Params& params);
// Reads an object with all five members (each once, others ignored) or an array of the
// five values; the error is the reader's own message.
[[nodiscard]] std::expected<Params, std::string> params_from_json(const nlohmann::json& value);

// One parsed account before it is stored.
struct Payload {
    std::string issuer;
    std::string account;
    Secret secret;
    Params params;

    [[nodiscard]] Payload clone() const { return {issuer, account, secret.clone(), params}; }
    friend bool operator==(const Payload&, const Payload&) = default;
};

namespace otp {

// Link failures; the order is fixed (callers look texts up by position).
enum class LinkError : std::uint8_t {
    NotOtpAuth,
    UnsupportedType,
    MissingSecret,
    InvalidSecret,
    UnsupportedAlgorithm,
    UnsupportedDigits,
    UnsupportedPeriod,
    MissingCounter,
    InvalidCounter,
};
[[nodiscard]] std::string_view text(LinkError error);

[[nodiscard]] std::expected<Payload, LinkError> parse_uri(std::string_view text);
[[nodiscard]] std::string make_uri(const Payload& payload);

// "%XX" with two hex digits becomes the byte; anything else is copied; "+" stays "+".
// The result is read as UTF-8 with invalid sequences replaced by U+FFFD.
[[nodiscard]] std::string percent_decode(std::string_view text);
// Keeps ASCII letters, digits and "-._~@"; every other byte becomes "%XX" (upper-case hex).
[[nodiscard]] std::string percent_encode(std::string_view text);

// Lenient RFC 4648 base32: skips white space, "-" and "="; lower case accepted.
[[nodiscard]] std::optional<Secret> base32_decode(std::string_view text);
// Upper-case alphabet, no padding.
[[nodiscard]] std::string base32_encode(std::span<const std::uint8_t> bytes);
// The base32 text in groups of four characters joined by single spaces.
[[nodiscard]] std::string group_key(std::string_view base32);

// RFC 4226 code of one counter value, zero-padded to `digits` characters.
[[nodiscard]] std::string hotp(std::span<const std::uint8_t> secret, std::uint64_t counter,
                               std::uint32_t digits, Algorithm algorithm);

// A secret's HMAC key taken in once (the digest state after the key's inner and outer pads),
// so that each code after the first costs the two digests of the message alone. OpenSSL
// overwrites the state when it is freed.
class HmacKey final : public Secret::Derived {
public:
    HmacKey(std::span<const std::uint8_t> secret, Algorithm algorithm);
    ~HmacKey() override;
    HmacKey(const HmacKey&) = delete;
    HmacKey& operator=(const HmacKey&) = delete;

    [[nodiscard]] Algorithm algorithm() const { return algorithm_; }
    // What hotp() gives for the secret the key was made from. Not for two threads at once.
    [[nodiscard]] std::string code(std::uint64_t counter, std::uint32_t digits);

    // The key of a secret for a digest, made on first use and kept with the secret (a key of
    // another digest is replaced). Under the lock that guards the secret.
    [[nodiscard]] static HmacKey& of(const Secret& secret, Algorithm algorithm);

private:
    Algorithm algorithm_;
    ::evp_mac_ctx_st* context_ = nullptr;
};

}  // namespace otp
}  // namespace zentoka

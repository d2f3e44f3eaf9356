/*
 * Produces one-time codes by reducing both kinds to one calculation: a time-based code turns the
 * moment into a step number and uses it as the counter of a counter-based code. Limits on digits
 * and period are checked again during generation, so parameters that were never validated give an
 * error instead of a wrong code. The rest serves the same parameters and codes: text names, JSON,
 * hashing, the countdown and grouping for display. The raw names are shared by JSON, lookup and
 * hashing, so changing one affects all three.
 */
#include "otp_generator.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "secret_bytes.hpp"

namespace zentoka::otp_ext {

Date dateSince1970(double seconds) { return Date(std::chrono::duration<double>(seconds)); }
double secondsSince1970(Date date) { return date.time_since_epoch().count(); }

std::string_view rawValue(OTPAlgorithm algorithm) {
    switch (algorithm) {
        case OTPAlgorithm::sha1:
            return "SHA1";
        case OTPAlgorithm::sha256:
            return "SHA256";
        case OTPAlgorithm::sha512:
            return "SHA512";
    }
    return "SHA1";
}

std::string_view displayName(OTPAlgorithm algorithm) {
    switch (algorithm) {
        case OTPAlgorithm::sha1:
            return "SHA-1";
        case OTPAlgorithm::sha256:
            return "SHA-256";
        case OTPAlgorithm::sha512:
            return "SHA-512";
    }
    return "SHA-1";
}

std::optional<OTPAlgorithm> algorithmFromRaw(std::string_view raw) {
    // Searches the list of algorithms, so a new enumerator is found here only once it is also in
    // allAlgorithms.
    for (OTPAlgorithm a : allAlgorithms) {
        if (rawValue(a) == raw) return a;
    }
    return std::nullopt;
}

std::string_view rawValue(OTPKind kind) { return kind == OTPKind::totp ? "totp" : "hotp"; }
std::string_view displayName(OTPKind kind) { return kind == OTPKind::totp ? "TOTP" : "HOTP"; }

std::optional<OTPKind> kindFromRaw(std::string_view raw) {
    for (OTPKind k : allKinds) {
        if (rawValue(k) == raw) return k;
    }
    return std::nullopt;
}

std::string_view errorCode(ValidationError error) {
    return error == ValidationError::unsupportedDigits ? "unsupportedDigits" : "unsupportedPeriod";
}

std::string_view errorCode(GenerationError error) {
    switch (error) {
        case GenerationError::emptySecret:
            return "emptySecret";
        case GenerationError::invalidParameters:
            return "invalidParameters";
        case GenerationError::timeOutOfRange:
            return "timeOutOfRange";
    }
    return "invalidParameters";
}

namespace {

// Used by both validate and hotp, which keeps their limits the same; hotp also relies on the upper
// limit for its 32-bit arithmetic.
bool digitsAllowed(std::int64_t digits) {
    return digits >= OTPParameters::minimumDigits && digits <= OTPParameters::maximumDigits;
}

bool periodAllowed(std::int64_t period) {
    return period >= OTPParameters::minimumPeriod && period <= OTPParameters::maximumPeriod;
}

const EVP_MD* digest(OTPAlgorithm algorithm) {
    switch (algorithm) {
        case OTPAlgorithm::sha1:
            return EVP_sha1();
        case OTPAlgorithm::sha256:
            return EVP_sha256();
        case OTPAlgorithm::sha512:
            return EVP_sha512();
    }
    return EVP_sha1();
}

}  // namespace

std::expected<void, ValidationError> OTPParameters::validate() const {
    if (!digitsAllowed(digits)) return std::unexpected(ValidationError::unsupportedDigits);
    // Counter-based codes do not use the period, so a hotp account with period 0 passes.
    if (kind == OTPKind::totp && !periodAllowed(period))
        return std::unexpected(ValidationError::unsupportedPeriod);
    return {};
}

nlohmann::ordered_json toJSON(const OTPParameters& p) {
    nlohmann::ordered_json out;
    out["kind"] = rawValue(p.kind);
    out["algorithm"] = rawValue(p.algorithm);
    out["digits"] = p.digits;
    out["period"] = p.period;
    out["counter"] = p.counter;
    return out;
}

// Checks presence, then types, then names and integer ranges, with the same error for each
// failure. Extra members are ignored. Digits of 99 are accepted here, so callers that need usable
// parameters must call validate as well.
std::expected<OTPParameters, JSONError> parametersFromJSON(const nlohmann::json& value) {
    const auto fail = std::unexpected(JSONError::invalidJSON);
    if (!value.is_object()) return fail;
    auto member = [&](const char* key) -> const nlohmann::json* {
        auto it = value.find(key);
        return it == value.end() ? nullptr : &*it;
    };
    const auto* kind = member("kind");
    const auto* algorithm = member("algorithm");
    const auto* digits = member("digits");
    const auto* period = member("period");
    const auto* counter = member("counter");
    if (!kind || !algorithm || !digits || !period || !counter) return fail;
    // Needed before get_ref, which throws when the value is not a string.
    if (!kind->is_string() || !algorithm->is_string()) return fail;
    auto k = kindFromRaw(kind->get_ref<const std::string&>());
    auto a = algorithmFromRaw(algorithm->get_ref<const std::string&>());
    if (!k || !a) return fail;
    // A signed field takes any integer that fits; an unsigned one refuses negatives.
    auto signedValue = [](const nlohmann::json& j) -> std::optional<std::int64_t> {
        // Tested first because is_number_integer is also true for unsigned values, and reading one
        // above INT64_MAX as signed would change it. A number such as 6.0 is a float and is
        // refused by both tests.
        if (j.is_number_unsigned()) {
            auto u = j.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        if (j.is_number_integer()) return j.get<std::int64_t>();
        return std::nullopt;
    };
    auto d = signedValue(*digits);
    auto p = signedValue(*period);
    if (!d || !p) return fail;
    std::uint64_t c = 0;
    // The counter may use the full unsigned range. Non-negative integers stored as signed, as in
    // JSON built from an int, are accepted by the next branch.
    if (counter->is_number_unsigned()) {
        c = counter->get<std::uint64_t>();
    } else if (counter->is_number_integer() && counter->get<std::int64_t>() >= 0) {
        c = static_cast<std::uint64_t>(counter->get<std::int64_t>());
    } else {
        return fail;
    }
    return OTPParameters{*k, *a, *d, *p, c};
}

// Signs the counter with the secret, picks four bytes of the result, and keeps the last decimal
// digits of that number. An empty secret is reported before bad digits.
std::expected<std::string, GenerationError> OTPGenerator::hotp(std::span<const std::uint8_t> secret,
                                                               std::uint64_t counter, OTPAlgorithm algorithm,
                                                               std::int64_t digits) {
    if (secret.empty()) return std::unexpected(GenerationError::emptySecret);
    if (!digitsAllowed(digits)) return std::unexpected(GenerationError::invalidParameters);

    std::array<unsigned char, 8> message{};
    // The counter is written as eight bytes, highest first, so 1 becomes seven zero bytes and a 1.
    // The order is part of the standard; another would give codes that no server accepts.
    for (int i = 7; i >= 0; --i) {
        message[static_cast<std::size_t>(i)] = static_cast<unsigned char>(counter & 0xff);
        counter >>= 8;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int macLength = 0;
    if (HMAC(digest(algorithm), secret.data(), static_cast<int>(secret.size()), message.data(),
             message.size(), mac.data(), &macLength) == nullptr ||
        macLength < 20) {
        throw std::runtime_error("HMAC failed");  // only when the crypto library itself is broken
    }
    // The low four bits of the last byte choose the start, 0 to 15. The four bytes read end at
    // index 18 at the latest, within the 20 bytes required above.
    const std::size_t offset = mac[macLength - 1] & 0x0f;
    // Clearing the top bit leaves a 31-bit number, so the result does not depend on signed or
    // unsigned treatment.
    std::uint32_t value = (static_cast<std::uint32_t>(mac[offset] & 0x7f) << 24) |
                          (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                          (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
    cleanse(mac.data(), mac.size());

    // With at most eight digits the modulus reaches 100,000,000, which fits in 32 bits.
    std::uint32_t modulus = 1;
    for (std::int64_t i = 0; i < digits; ++i) modulus *= 10;
    std::string code = std::to_string(value % modulus);
    // Restores the leading zeros that to_string drops: bytes 80 00 00 2a give 42, and six digits
    // make it "000042". The remainder is below the modulus, so the code is never longer than
    // digits and the subtraction cannot wrap.
    code.insert(0, static_cast<std::size_t>(digits) - code.size(), '0');
    return code;
}

std::expected<std::uint64_t, GenerationError> OTPGenerator::timeStep(Date at, std::int64_t period) {
    if (!periodAllowed(period)) return std::unexpected(GenerationError::invalidParameters);
    const double t = secondsSince1970(at);
    // -0.0 < 0 is false, so negative zero counts as zero.
    if (!std::isfinite(t) || t < 0 || t >= 9223372036854775808.0) {
        return std::unexpected(GenerationError::timeOutOfRange);
    }
    // The range check above must come first, because converting a double that does not fit the
    // integer type is undefined. With period 30, 59.9 gives step 1 and 60 gives step 2.
    return static_cast<std::uint64_t>(std::floor(t)) / static_cast<std::uint64_t>(period);
}

std::expected<std::string, GenerationError> OTPGenerator::totp(std::span<const std::uint8_t> secret, Date at,
                                                               std::int64_t period, OTPAlgorithm algorithm,
                                                               std::int64_t digits) {
    // Time and period errors come out before an empty secret or bad digits is noticed.
    auto step = timeStep(at, period);
    if (!step) return std::unexpected(step.error());
    return hotp(secret, *step, algorithm, digits);
}

std::expected<std::string, GenerationError> OTPGenerator::code(std::span<const std::uint8_t> secret,
                                                               const OTPParameters& parameters, Date at) {
    std::uint64_t counter = parameters.counter;
    // For counter-based accounts the date is ignored and the stored counter is used as it is;
    // advancing it is left to the caller.
    if (parameters.kind == OTPKind::totp) {
        auto step = timeStep(at, parameters.period);
        if (!step) return std::unexpected(step.error());
        counter = *step;
    }
    return hotp(secret, counter, parameters.algorithm, parameters.digits);
}

// Requests below 2, zero and negatives included, become 1, so the divisions by period are always
// defined. Unlike timeStep, there is no upper limit and no error.
TOTPWindow::TOTPWindow(Date date, std::int64_t requested) : period(requested >= 2 ? requested : 1) {
    const double t = secondsSince1970(date);
    const auto p = static_cast<double>(period);
    // Start of the current step minus now, plus one period. At 65 seconds with period 30 this is
    // 60 - 65 + 30 = 25; exactly on a boundary it is the full 30, not 0. Using floor keeps this
    // right for dates before 1970 too.
    remaining = std::floor(t / p) * p - t + p;
    expiresAt = date + std::chrono::duration<double>(remaining);
}

// Rounded up, so 0.2 seconds left still shows 1.
std::int64_t TOTPWindow::remainingSeconds() const { return static_cast<std::int64_t>(std::ceil(remaining)); }
double TOTPWindow::fractionRemaining() const { return remaining / static_cast<double>(period); }
// Because of the rounding this turns true at 5.0 seconds left; 5.1 still counts as 6.
bool TOTPWindow::isEndingSoon() const { return remainingSeconds() < 6; }

std::string groupedOTP(std::string_view code) {
    // Count and split by characters (code points), not bytes.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < code.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character, so each other byte marks the
        // start of one.
        if ((static_cast<unsigned char>(code[i]) & 0xC0) != 0x80) starts.push_back(i);
    }
    const std::size_t count = starts.size();
    if (count < 6) return std::string(code);
    // Halving 7 would give 3 + 4, hence the special case. Otherwise an odd count puts the extra
    // character last: 9 splits 4 + 5. Codes under six characters were returned unchanged.
    const std::size_t split = count == 7 ? 4 : count / 2;
    std::string out(code.substr(0, starts[split]));
    out += ' ';
    out += code.substr(starts[split]);
    return out;
}

}  // namespace zentoka::otp_ext

// Covers all five fields that operator== compares, including a period that a counter-based account
// does not use, so equal parameters hash alike.
std::size_t std::hash<zentoka::otp_ext::OTPParameters>::operator()(
    const zentoka::otp_ext::OTPParameters& p) const noexcept {
    using zentoka::otp_ext::rawValue;
    std::size_t h = std::hash<std::string_view>{}(rawValue(p.kind));
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string_view>{}(rawValue(p.algorithm)));
    mix(std::hash<std::int64_t>{}(p.digits));
    mix(std::hash<std::int64_t>{}(p.period));
    mix(std::hash<std::uint64_t>{}(p.counter));
    return h;
}

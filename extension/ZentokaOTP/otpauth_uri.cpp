/*
 * Reads an otpauth link into an account payload and writes a payload back as a link. Reading trims
 * the text, has the URL parser split it, takes the kind from the host, gathers the query items
 * into a lower-cased map, and then checks secret, algorithm, digits and period or counter in turn,
 * so the first failing check decides the error. The label is read last and cannot fail. Writing
 * puts the same pieces together in one pass. The hash at the end covers the fields that equality
 * compares.
 */
#include "otpauth_uri.hpp"

#include <map>
#include <optional>

#include "base32.hpp"
#include "decimal.hpp"
#include "unicode_text.hpp"
#include "url_components.hpp"

namespace zentoka::otp_ext {

// The switch has no default, so a compiler can warn when a new enumerator lacks a text.
std::string_view errorCode(OTPAuthURI::ParseError error) {
    using E = OTPAuthURI::ParseError;
    switch (error) {
        case E::notOTPAuth:
            return "notOTPAuth";
        case E::unsupportedType:
            return "unsupportedType";
        case E::missingSecret:
            return "missingSecret";
        case E::invalidSecret:
            return "invalidSecret";
        case E::unsupportedAlgorithm:
            return "unsupportedAlgorithm";
        case E::unsupportedDigits:
            return "unsupportedDigits";
        case E::unsupportedPeriod:
            return "unsupportedPeriod";
        case E::missingCounter:
            return "missingCounter";
        case E::invalidCounter:
            return "invalidCounter";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "notOTPAuth";
}

std::expected<OTPAccountPayload, OTPAuthURI::ParseError> OTPAuthURI::parse(std::string_view input) {
    const std::string trimmed = text::trimWhitespaceAndNewlines(input);
    auto components = url::parse(trimmed);
    if (!components || !components->scheme || text::lowercased(*components->scheme) != "otpauth") {
        return std::unexpected(ParseError::notOTPAuth);
    }

    std::optional<OTPKind> kind;
    // A link without "//", such as "otpauth:totp", has no host, so the kind stays unset and the
    // type is reported as unsupported.
    if (components->percentEncodedHost) {
        const std::string host =
            text::lowercased(url::removingPercentEncoding(*components->percentEncodedHost)
                                 .value_or(*components->percentEncodedHost));
        kind = kindFromRaw(host);
    }
    if (!kind) return std::unexpected(ParseError::unsupportedType);

    // The first item of a name wins; names compare in lower case.
    std::map<std::string, std::string> items;
    for (auto& [name, value] : components->queryItems()) {
        // An item without "=" is stored as empty text, so a bare "secret" counts as missing and a
        // bare "issuer" falls back to the label.
        items.try_emplace(text::lowercased(name), value.value_or(std::string{}));
    }
    auto item = [&items](const char* name) -> const std::string* {
        auto it = items.find(name);
        return it == items.end() ? nullptr : &it->second;
    };

    const std::string* secretText = item("secret");
    if (secretText == nullptr || secretText->empty()) return std::unexpected(ParseError::missingSecret);
    auto secret = Base32::decode(*secretText);
    // The minimum applies to decoded bytes: ten bytes are 80 bits, or sixteen Base32 characters of
    // five bits.
    if (!secret || secret->size() < minimumSecretBytes) return std::unexpected(ParseError::invalidSecret);

    OTPAlgorithm algorithm = OTPAlgorithm::sha1;
    if (const std::string* a = item("algorithm")) {
        // Hyphens are dropped and ASCII letters raised before the lookup, so "sha-256" is looked
        // up as "SHA256".
        std::string upper;
        for (char c : *a) {
            if (c == '-') continue;
            upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
        auto parsed = algorithmFromRaw(upper);
        if (!parsed) return std::unexpected(ParseError::unsupportedAlgorithm);
        algorithm = *parsed;
    }

    std::int64_t digits = 6;
    if (const std::string* d = item("digits")) {
        auto parsed = decimal::parseSigned(*d);
        if (!parsed || *parsed < OTPParameters::minimumDigits || *parsed > OTPParameters::maximumDigits) {
            return std::unexpected(ParseError::unsupportedDigits);
        }
        digits = *parsed;
    }

    // Both values start at defaults because only the one belonging to the kind is read. A counter
    // in a time-based link is ignored, as is a period in a counter-based one.
    std::int64_t period = OTPParameters::defaultPeriod;
    std::uint64_t counter = 0;
    if (*kind == OTPKind::totp) {
        if (const std::string* p = item("period")) {
            auto parsed = decimal::parseSigned(*p);
            if (!parsed || *parsed < OTPParameters::minimumPeriod || *parsed > OTPParameters::maximumPeriod) {
                return std::unexpected(ParseError::unsupportedPeriod);
            }
            period = *parsed;
        }
    } else {
        const std::string* c = item("counter");
        // Unlike digits and period, the counter has no default: a guessed one would give codes
        // that do not match the other side.
        if (c == nullptr) return std::unexpected(ParseError::missingCounter);
        auto parsed = decimal::parseUnsigned(*c);
        if (!parsed) return std::unexpected(ParseError::invalidCounter);
        counter = *parsed;
    }

    // The label is the path without one leading "/", decoded once more for links whose
    // writers encoded it twice.
    std::string label = components->path();
    if (label.starts_with('/')) label.erase(0, 1);
    // When the second decoding fails, the label stays as decoded once: "100%25" becomes "100%",
    // whose bare "%" is no valid escape, and is kept.
    if (auto again = url::removingPercentEncoding(label)) label = std::move(*again);
    std::string labelIssuer;
    std::string accountName = label;
    // The split comes after decoding, so an escaped colon separates too. Only the first colon
    // counts: "A:b:c" gives issuer "A" and account "b:c".
    if (auto colon = label.find(':'); colon != std::string::npos) {
        labelIssuer = label.substr(0, colon);
        accountName = label.substr(colon + 1);
    }
    const std::string* issuerItem = item("issuer");
    std::string issuer = (issuerItem != nullptr && !issuerItem->empty()) ? *issuerItem : labelIssuer;

    // Trimming here turns the label "Acme: bob" into account "bob". The secret has to be moved,
    // since its type cannot be copied.
    return OTPAccountPayload{text::trimSpacesAndTabs(issuer), text::trimSpacesAndTabs(accountName),
                             std::move(*secret), OTPParameters{*kind, algorithm, digits, period, counter}};
}

std::string OTPAuthURI::make(const OTPAccountPayload& payload) {
    const auto& p = payload.parameters;
    const std::string label =
        payload.issuer.empty() ? payload.accountName : payload.issuer + ":" + payload.accountName;
    std::string out = "otpauth://";
    out += rawValue(p.kind);
    out += '/';
    // Path encoding leaves ":" as it is, so the separator between issuer and account stays
    // readable in the link.
    out += url::addingPercentEncoding(label, url::Component::path);
    out += "?secret=";
    out += Base32::encode(payload.secret.bytes(), false);
    if (!payload.issuer.empty()) {
        out += "&issuer=";
        out += url::addingPercentEncoding(payload.issuer, url::Component::queryValue);
    }
    out += "&algorithm=";
    out += rawValue(p.algorithm);
    out += "&digits=" + std::to_string(p.digits);
    // Only the parameter that belongs to the kind is written, matching what parse reads for it.
    if (p.kind == OTPKind::hotp) {
        out += "&counter=" + std::to_string(p.counter);
    } else {
        out += "&period=" + std::to_string(p.period);
    }
    return out;
}

}  // namespace zentoka::otp_ext

std::size_t std::hash<zentoka::otp_ext::OTPAccountPayload>::operator()(
    const zentoka::otp_ext::OTPAccountPayload& p) const noexcept {
    std::size_t h = std::hash<std::string>{}(p.issuer);
    // Each step mixes in shifted copies of the running hash, so the result depends on the order of
    // the values and not just on which ones occur.
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(p.accountName));
    for (std::uint8_t b : p.secret.bytes()) mix(b);
    mix(std::hash<zentoka::otp_ext::OTPParameters>{}(p.parameters));
    return h;
}

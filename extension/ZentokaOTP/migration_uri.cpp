/*
 * Turns a transfer link into a batch in stages: find the data item, normalise and decode its
 * base64, then walk the protobuf fields of the payload. Each nested account message is read into a
 * temporary record, which is then either converted to an account or listed as skipped with a
 * reason. Malformed data fails the whole link, while a well-formed account with unsupported values
 * costs just that entry. Batch fields may come before, between or after the accounts.
 */
#include "migration_uri.hpp"

#include <array>
#include <optional>

#include "protobuf_reader.hpp"
#include "unicode_text.hpp"
#include "url_components.hpp"

namespace zentoka::otp_ext {

std::string_view reasonCode(OTPMigrationBatch::Skipped::Reason reason) {
    using R = OTPMigrationBatch::Skipped::Reason;
    switch (reason) {
        case R::unsupportedAlgorithm:
            return "unsupportedAlgorithm";
        case R::unsupportedType:
            return "unsupportedType";
        case R::unsupportedDigits:
            return "unsupportedDigits";
        case R::unsupportedPeriod:
            return "unsupportedPeriod";
        case R::invalidSecret:
            return "invalidSecret";
    }
    // Reached just for a value outside the enumerators. With no default label, a compiler that
    // checks enum switches can point out a reason added without its text.
    return "unsupportedType";
}

std::string_view errorCode(OTPMigrationURI::ParseError error) {
    using E = OTPMigrationURI::ParseError;
    switch (error) {
        case E::notMigration:
            return "notMigration";
        case E::missingData:
            return "missingData";
        case E::invalidData:
            return "invalidData";
        case E::empty:
            return "empty";
    }
    return "invalidData";
}

namespace {

using Failure = ProtobufReader::Failure;
using Reason = OTPMigrationBatch::Skipped::Reason;

// Removes LF, VT, FF, CR, NEL (U+0085), LS (U+2028) and PS (U+2029).
std::string withoutLineBreaks(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c == '\n' || c == '\v' || c == '\f' || c == '\r') continue;
        // The length test comes first so that a cut-off sequence at the end is copied as it stands
        // instead of being read past.
        if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x85) {
            ++i;
            continue;
        }
        if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            i += 2;
            continue;
        }
        out += s[i];
    }
    return out;
}

// Standard base64 with "=" padding to a multiple of 4; "=" only at the end, at most two.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::size_t padding = 0;
    while (padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    if (padding > 2) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const int v = value(text[i]);
        if (v < 0) return std::nullopt;
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // At most one byte is ready per character. Bits left after the last one are dropped
        // without a check, so "QQ==" and "QR==" both decode to 0x41.
        if (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>((buffer >> (bits - 8)) & 0xff));
            bits -= 8;
            buffer &= (1u << bits) - 1;
        }
    }
    return out;
}

// Values from 2^63 up become INT64_MAX; a plain cast would turn them negative.
std::int64_t clampToSigned(std::uint64_t v) {
    return v >= (1ULL << 63) ? INT64_MAX : static_cast<std::int64_t>(v);
}

// The raw fields of one account message. Fields missing from the message keep zero or empty, which
// addEntry reads as time-based, SHA-1 and six digits. Copying is disabled so the secret is not
// duplicated by accident, and the destructor wipes it on every way out, including a failed read.
struct AccountMessage {
    std::vector<std::uint8_t> secret;
    std::string name;
    std::string issuer;
    std::uint64_t algorithm = 0;
    std::uint64_t digits = 0;
    std::uint64_t type = 0;
    std::uint64_t counter = 0;

    AccountMessage() = default;
    AccountMessage(const AccountMessage&) = delete;
    AccountMessage& operator=(const AccountMessage&) = delete;
    ~AccountMessage() { cleanse(secret.data(), secret.size()); }
};

// Fills the record tag by tag until the bytes run out. A field that occurs twice keeps its last
// value, and a known field number with an unexpected wire type is skipped like an unknown field.
// On failure the record may be partly filled, so the caller must not use it.
std::expected<void, Failure> readAccount(std::span<const std::uint8_t> bytes, AccountMessage& m) {
    ProtobufReader reader(bytes);
    while (!reader.atEnd()) {
        auto tag = reader.readTag();
        if (!tag) return std::unexpected(tag.error());
        const bool lengthDelimited = tag->wireType == ProtobufReader::WireType::lengthDelimited;
        const bool varint = tag->wireType == ProtobufReader::WireType::varint;
        if (lengthDelimited && tag->field >= 1 && tag->field <= 3) {
            auto value = reader.readLengthDelimited();
            if (!value) return std::unexpected(value.error());
            const std::string_view text(reinterpret_cast<const char*>(value->data()), value->size());
            if (tag->field == 1) {
                // A repeated secret field replaces the earlier one. Wipe the old bytes first,
                // since assign may free their storage or leave a longer tail behind.
                cleanse(m.secret.data(), m.secret.size());
                m.secret.assign(value->begin(), value->end());
            } else if (tag->field == 2) {
                m.name = text::sanitizeUTF8(text);
            } else {
                m.issuer = text::sanitizeUTF8(text);
            }
            continue;
        }
        if (varint && tag->field >= 4 && tag->field <= 7) {
            auto value = reader.readVarint();
            if (!value) return std::unexpected(value.error());
            switch (tag->field) {
                case 4:
                    m.algorithm = *value;
                    break;
                case 5:
                    m.digits = *value;
                    break;
                case 6:
                    m.type = *value;
                    break;
                default:
                    m.counter = *value;
                    break;
            }
            continue;
        }
        // The value must be consumed even when it is not wanted, or the next readTag would start
        // in the middle of it.
        if (auto skipped = reader.skip(tag->wireType); !skipped) return std::unexpected(skipped.error());
    }
    return {};
}

// Appends exactly one item to the batch, in accounts or in skipped. The names are settled before
// the checks so that a skipped entry carries the same labels an accepted one would.
void addEntry(const AccountMessage& m, OTPMigrationBatch& batch) {
    std::string issuer = text::trimSpacesAndTabs(m.issuer);
    std::string name = text::trimSpacesAndTabs(m.name);
    std::string accountName = name;
    if (auto colon = name.find(':'); colon != std::string::npos) {
        const std::string prefix = text::trimSpacesAndTabs(name.substr(0, colon));
        // A prefix before the first colon is split off when it supplies the missing issuer or
        // repeats the known one. "Acme:bob" with no issuer gives Acme and bob; with issuer "Other"
        // the account name stays "Acme:bob".
        if (issuer.empty() || text::equalIgnoringCase(issuer, prefix)) {
            if (issuer.empty()) issuer = prefix;
            accountName = text::trimSpacesAndTabs(name.substr(colon + 1));
        }
    }
    auto skip = [&](Reason reason) { batch.skipped.push_back({issuer, accountName, reason}); };
    // The first failing check decides the reason, so an entry with both an unknown type and a
    // short secret is reported as unsupportedType.
    if (m.type > 2) return skip(Reason::unsupportedType);
    if (m.algorithm > 3) return skip(Reason::unsupportedAlgorithm);
    if (m.digits > 2) return skip(Reason::unsupportedDigits);
    if (m.secret.size() < OTPAuthURI::minimumSecretBytes) return skip(Reason::invalidSecret);

    // Types 0 and 2 are both time-based; 1 alone is counter-based.
    const OTPKind kind = m.type == 1 ? OTPKind::hotp : OTPKind::totp;
    // Indexed by the raw algorithm number, which the check above limits to 0 to 3. Both 0 and 1
    // select SHA-1.
    static constexpr std::array<OTPAlgorithm, 4> kAlgorithms{OTPAlgorithm::sha1, OTPAlgorithm::sha1,
                                                             OTPAlgorithm::sha256, OTPAlgorithm::sha512};
    // The field is a code, not a count: 2 means eight digits, 0 and 1 mean six.
    const std::int64_t digits = m.digits == 2 ? 8 : 6;
    // The strings are moved out here, so skip, which refers to them, must not be called after this
    // point. The message has no period, so the default is used, and a counter sent with a
    // time-based account is replaced by 0.
    batch.accounts.push_back(OTPAccountPayload{
        std::move(issuer), std::move(accountName), SecretBytes(std::span<const std::uint8_t>(m.secret)),
        OTPParameters{kind, kAlgorithms[m.algorithm], digits, OTPParameters::defaultPeriod,
                      kind == OTPKind::hotp ? m.counter : 0}});
}

}  // namespace

// Looks at the scheme prefix alone, so a true result does not promise that parse will succeed.
bool OTPMigrationURI::isMigration(std::string_view input) {
    const std::string s = text::lowercased(text::trimWhitespaceAndNewlines(input));
    return s.starts_with("otpauth-migration:");
}

std::expected<OTPMigrationBatch, OTPMigrationURI::ParseError> OTPMigrationURI::parse(std::string_view input) {
    auto components = url::parse(text::trimWhitespaceAndNewlines(input));
    if (!components || !components->scheme || text::lowercased(*components->scheme) != "otpauth-migration") {
        return std::unexpected(ParseError::notMigration);
    }
    std::optional<std::string> data;
    for (auto& [name, value] : components->queryItems()) {
        // The first item with this name wins in any letter case; a later one is not consulted even
        // if the first is empty.
        if (text::lowercased(name) == "data") {
            data = value;
            break;
        }
    }
    if (!data || data->empty()) return std::unexpected(ParseError::missingData);

    // Text that cannot be percent-decoded is used unchanged, leaving the base64 decoder to judge
    // it.
    std::string encoded = url::removingPercentEncoding(*data).value_or(*data);
    for (char& c : encoded) {
        // Spaces go back to "+", which form-style query decoding turns into a space; "-" and "_"
        // are the URL-safe letters for "+" and "/".
        if (c == ' ' || c == '-') c = '+';
        if (c == '_') c = '/';
    }
    // Must come before the length tests, since line breaks would upset the count modulo 4.
    encoded = withoutLineBreaks(encoded);
    // A single left-over character carries six bits, too few for a byte. Remainders 2 and 3 are
    // completed with "=" below.
    if (encoded.size() % 4 == 1) return std::unexpected(ParseError::invalidData);
    while (encoded.size() % 4 != 0) encoded += '=';
    // Refuse oversized payloads before decoding them.
    if (encoded.size() / 4 * 3 > maximumPayloadBytes + 2) return std::unexpected(ParseError::invalidData);
    auto bytes = decodeBase64(encoded);
    if (!bytes || bytes->size() > maximumPayloadBytes) return std::unexpected(ParseError::invalidData);
    SecretBytes payload(std::move(*bytes));  // holds account secrets: zeroed when done

    OTPMigrationBatch batch;
    ProtobufReader reader(payload.bytes());
    while (!reader.atEnd()) {
        auto tag = reader.readTag();
        if (!tag) return std::unexpected(ParseError::invalidData);
        if (tag->field == 1 && tag->wireType == ProtobufReader::WireType::lengthDelimited) {
            auto message = reader.readLengthDelimited();
            if (!message) return std::unexpected(ParseError::invalidData);
            AccountMessage account;
            // A broken account message rejects the whole link, including accounts already added to
            // the batch.
            if (!readAccount(*message, account)) return std::unexpected(ParseError::invalidData);
            addEntry(account, batch);
            continue;
        }
        if (tag->wireType == ProtobufReader::WireType::varint && tag->field >= 3 && tag->field <= 5) {
            auto value = reader.readVarint();
            if (!value) return std::unexpected(ParseError::invalidData);
            // Clamping keeps huge sizes and indexes positive. The ID instead keeps its low 32 bits
            // read as signed, so a varint with all 64 bits set gives -1.
            if (tag->field == 3) batch.batchSize = clampToSigned(*value);
            if (tag->field == 4) batch.batchIndex = clampToSigned(*value);
            if (tag->field == 5)
                batch.batchID = static_cast<std::int32_t>(static_cast<std::uint32_t>(*value));
            continue;
        }
        if (!reader.skip(tag->wireType)) return std::unexpected(ParseError::invalidData);
    }
    // A link whose accounts were all skipped still succeeds, so the caller can report the reasons.
    if (batch.accounts.empty() && batch.skipped.empty()) return std::unexpected(ParseError::empty);
    // Clamped values are never negative, so this lifts an explicit 0 to the promised minimum.
    if (batch.batchSize < 1) batch.batchSize = 1;
    return batch;
}

}  // namespace zentoka::otp_ext

// Mixes in each member that operator== compares; a new member needs adding here if it is to
// influence the hash. Each step depends on the previous hash, so the order of accounts and skipped
// entries counts, as it does for equality.
std::size_t std::hash<zentoka::otp_ext::OTPMigrationBatch>::operator()(
    const zentoka::otp_ext::OTPMigrationBatch& b) const noexcept {
    std::size_t h = 0;
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    for (const auto& a : b.accounts) mix(std::hash<zentoka::otp_ext::OTPAccountPayload>{}(a));
    for (const auto& s : b.skipped) {
        mix(std::hash<std::string>{}(s.issuer));
        mix(std::hash<std::string>{}(s.accountName));
        mix(static_cast<std::size_t>(s.reason));
    }
    mix(std::hash<std::int64_t>{}(b.batchIndex));
    mix(std::hash<std::int64_t>{}(b.batchSize));
    mix(std::hash<std::int64_t>{}(b.batchID));
    return h;
}

/*
 * Turns the text of an account-transfer link into a Batch of importable and skipped accounts.
 * parse checks the prefix, takes the data value out of the query, repairs and decodes its base64,
 * and walks the resulting protobuf message with a Reader. Each account is a nested message that
 * read_account reads with a Reader of its own, and map_account then sorts it into payloads or
 * skipped. Broken structure at either level fails the whole link, while an account that is merely
 * unsupported costs only itself.
 */
#include "migration.hpp"

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "base64_decode.hpp"
#include "text.hpp"
#include "unicode.hpp"

namespace zentoka {

std::string_view SkipReason::text() const {
    // Indexed by the numeric value, so the order must follow the Value enumerators; at() throws
    // for a value past the end.
    static constexpr std::array<std::string_view, 5> texts = {
        "unsupportedType", "invalidSecret", "unsupportedAlgorithm", "unsupportedDigits", "unsupportedPeriod"};
    return texts.at(value);
}

namespace migration {

namespace {

constexpr std::string_view prefix = "otpauth-migration:";
constexpr std::uint64_t max_field = 2'147'483'647;

// One account of the message as read, before it is checked.
struct RawAccount {
    Secret secret;
    std::string name;
    std::string issuer;
    // The numbers keep their raw wire values, and 0 stands for an absent field as well as one sent
    // as 0.
    std::uint64_t algorithm = 0;
    std::uint64_t digits = 0;
    std::uint64_t type = 0;
    std::uint64_t counter = 0;
};

std::string as_text(std::span<const std::uint8_t> bytes) {
    return text::sanitize_utf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// Reads one nested account message to its end. A repeated field overwrites the earlier value, a
// field of another number or wire type is skipped, and nothing is returned once the structure
// breaks.
std::optional<RawAccount> read_account(std::span<const std::uint8_t> data) {
    Reader reader(data);
    RawAccount raw;
    while (true) {
        auto key = reader.next_key();
        if (!key) return std::nullopt;
        if (!key->has_value()) break;
        const auto [field, wire] = **key;
        if (wire == Reader::WireType::Bytes && field >= 1 && field <= 3) {
            auto bytes = reader.read_bytes();
            if (!bytes) return std::nullopt;
            if (field == 1) {
                raw.secret = Secret(*bytes);
            } else if (field == 2) {
                raw.name = as_text(*bytes);
            } else {
                raw.issuer = as_text(*bytes);
            }
        } else if (wire == Reader::WireType::Varint && field >= 4 && field <= 7) {
            auto value = reader.read_varint();
            if (!value) return std::nullopt;
            // Fields 4 to 7 become indexes 0 to 3, so this table must stay in field order: field 6
            // lands in targets[2], the type.
            std::uint64_t* targets[] = {&raw.algorithm, &raw.digits, &raw.type, &raw.counter};
            *targets[field - 4] = *value;
        } else if (!reader.skip(wire)) {
            return std::nullopt;
        }
    }
    return raw;
}

// The issuer and account name of one account, from its issuer and label fields.
std::pair<std::string, std::string> names(std::string_view issuer_field, std::string_view name_field) {
    std::string issuer = text::trim(issuer_field);
    const std::string name = text::trim(name_field);
    const auto colon = name.find(':');
    if (colon == std::string::npos) return {issuer, name};
    const std::string head = text::trim(std::string_view(name).substr(0, colon));
    const std::string tail = text::trim(std::string_view(name).substr(colon + 1));
    // With no issuer field, "Acme: bob" gives issuer "Acme" and account "bob".
    if (issuer.empty()) return {head, tail};
    // A label that only repeats the issuer loses that prefix: issuer "Acme" with "ACME:bob" leaves
    // "bob" and keeps the field's own spelling.
    if (unicode::lower(head) == unicode::lower(issuer)) return {issuer, tail};
    // Any other head belongs to the account, so issuer "Acme" with "team:bob" keeps "team:bob"
    // whole.
    return {issuer, name};
}

// Adds one entry to the batch, a payload or a skipped one. The checks run in the order type,
// algorithm, digits, secret, and the first that fails gives the reason.
void map_account(RawAccount raw, Batch& batch) {
    auto named = names(raw.issuer, raw.name);
    std::string issuer = std::move(named.first);
    std::string account = std::move(named.second);
    // Moves the names out, so the function must return right after calling it.
    auto skip = [&](SkipReason reason) {
        batch.skipped.push_back({std::move(issuer), std::move(account), reason});
    };
    Params params;
    if (raw.type == 0 || raw.type == 2) {
        params.kind = Kind::Totp;
    } else if (raw.type == 1) {
        params.kind = Kind::Hotp;
        params.counter = raw.counter;
    } else {
        return skip(SkipReason::UnsupportedType);
    }
    switch (raw.algorithm) {
        case 0:
        case 1:
            params.algorithm = Algorithm::Sha1;
            break;
        case 2:
            params.algorithm = Algorithm::Sha256;
            break;
        case 3:
            params.algorithm = Algorithm::Sha512;
            break;
        default:
            return skip(SkipReason::UnsupportedAlgorithm);
    }
    switch (raw.digits) {
        // These are codes, not lengths: 0 and 1 mean six digits and 2 means eight, so a raw 6 is
        // refused.
        case 0:
        case 1:
            params.digits = 6;
            break;
        case 2:
            params.digits = 8;
            break;
        default:
            return skip(SkipReason::UnsupportedDigits);
    }
    // The same ten-byte minimum that otp::parse_uri applies.
    if (raw.secret.size() < 10) return skip(SkipReason::InvalidSecret);
    // read_account reads no period, so each imported account gets 30 seconds.
    params.period = 30;
    batch.payloads.push_back({std::move(issuer), std::move(account), std::move(raw.secret), params});
}

// The raw "data" value of the query, or nothing.
std::optional<std::string> data_parameter(std::string_view link) {
    const auto question = link.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = link.substr(question + 1);
    query = query.substr(0, query.find('#'));
    while (true) {
        const auto amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        const auto eq = part.find('=');
        const std::string_view name = part.substr(0, eq);
        if (text::iequals_ascii(otp::percent_decode(name), "data")) {
            // A bare "data" without "=" gives an empty string rather than nothing; parse reports
            // both as NoData.
            return std::string(eq == std::string_view::npos ? std::string_view{} : part.substr(eq + 1));
        }
        if (amp == std::string_view::npos) return std::nullopt;
        query.remove_prefix(amp + 1);
    }
}

}  // namespace

std::string_view text(Error error) {
    switch (error) {
        case Error::NotMigration:
            return "notOtpAuth";
        case Error::NoData:
        case Error::Undecodable:
            return "migrationInvalid";
        case Error::Empty:
            return "migrationEmpty";
    }
    return "migrationInvalid";
}

bool is_migration(std::string_view link) {
    // Only leading white space can matter: the prefix ends in a character that is none. The
    // link itself is never copied (it may be the size of a whole file, and it carries secrets).
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(link.data());
    const auto size = static_cast<std::int32_t>(std::min<std::size_t>(link.size(), INT32_MAX));
    std::int32_t start = 0;
    while (start < size) {
        std::int32_t next = start;
        UChar32 c = 0;
        U8_NEXT(bytes, next, size, c);
        // c is negative for ill-formed UTF-8, which ends the scan just as a visible character
        // does, with start still in front of it.
        if (c < 0 || !text::is_white_space(static_cast<char32_t>(c))) break;
        start = next;
    }
    const std::string_view rest = link.substr(static_cast<std::size_t>(start));
    return rest.size() >= prefix.size() && text::iequals_ascii(rest.substr(0, prefix.size()), prefix);
}

std::expected<Batch, Error> parse(std::string_view link_text) {
    const std::string link = text::trim(link_text);
    if (!is_migration(link)) return std::unexpected(Error::NotMigration);
    const auto raw = data_parameter(link);
    if (!raw) return std::unexpected(Error::NoData);
    std::string value = otp::percent_decode(*raw);
    if (value.empty()) return std::unexpected(Error::NoData);

    // Links pass through scanners and chat programs that turn "+" into spaces or use the
    // URL-safe alphabet; repair both before decoding.
    std::string repaired;
    repaired.reserve(value.size());
    for (const char c : value) {
        if (c == ' ' || c == '-') {
            repaired += '+';
        } else if (c == '_') {
            repaired += '/';
        } else if (c != '\r' && c != '\n') {
            repaired += c;
        }
    }
    cleanse(value.data(), value.size());
    while (!repaired.empty() && repaired.back() == '=') repaired.pop_back();
    // Refuse oversized data before decoding it.
    if (repaired.size() / 4 * 3 > max_data_bytes + 3) {
        cleanse(repaired.data(), repaired.size());
        return std::unexpected(Error::Undecodable);
    }
    auto data = base64::decode_unpadded(repaired, false);
    cleanse(repaired.data(), repaired.size());
    // The test before decoding is only an estimate: 65,536 bytes need 87,382 characters, yet up to
    // 87,387 pass it. The exact size is checked here.
    if (!data || data->size() > max_data_bytes) return std::unexpected(Error::Undecodable);

    Batch batch;
    std::uint64_t size = 1;
    std::uint64_t index = 0;
    std::uint64_t id = 0;
    Reader reader(data->bytes());
    while (true) {
        auto key = reader.next_key();
        if (!key) return std::unexpected(Error::Undecodable);
        if (!key->has_value()) break;
        const auto [field, wire] = **key;
        if (field == 1 && wire == Reader::WireType::Bytes) {
            auto inner = reader.read_bytes();
            if (!inner) return std::unexpected(Error::Undecodable);
            // The nested reader sees only this account's bytes, so a damaged length inside it
            // cannot run into the next field.
            auto account = read_account(*inner);
            if (!account) return std::unexpected(Error::Undecodable);
            map_account(std::move(*account), batch);
        } else if (field >= 3 && field <= 5 && wire == Reader::WireType::Varint) {
            auto v = reader.read_varint();
            if (!v) return std::unexpected(Error::Undecodable);
            (field == 3 ? size : field == 4 ? index : id) = *v;
        } else if (!reader.skip(wire)) {
            return std::unexpected(Error::Undecodable);
        }
    }
    // A link with nothing but skipped accounts still succeeds, which lets the caller list them.
    if (batch.payloads.empty() && batch.skipped.empty()) return std::unexpected(Error::Empty);
    // A size of 0 becomes 1 and anything above 2^31 - 1 is lowered to it, so the cast cannot wrap.
    batch.batch_size = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(size, 1, max_field));
    batch.batch_index = static_cast<std::uint32_t>(std::min<std::uint64_t>(index, max_field));
    // Keeps the low 32 bits instead of clamping: protobuf sends a negative int32 as a 64-bit
    // varint, and -1 becomes 0xFFFFFFFF here.
    batch.batch_id = static_cast<std::uint32_t>(id & 0xFFFF'FFFFu);
    return batch;
}

// Each byte gives its low seven bits, lowest group first, and a set top bit announces another
// byte: AC 02 gives 44 + (2 << 7) = 300. After a failure the cursor stays past the bytes already
// read.
std::optional<std::uint64_t> Reader::read_varint() {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (position_ >= data_.size()) return std::nullopt;
        const std::uint8_t byte = data_[position_++];
        const int shift = 7 * i;
        // The tenth byte contributes one bit; the rest would be beyond 64 bits.
        if (shift < 64) value |= static_cast<std::uint64_t>(byte & 0x7Fu) << shift;
        if ((byte & 0x80u) == 0) return value;
    }
    return std::nullopt;
}

// The low three bits are the wire type and the rest is the field number: key byte 0x1A (26) is
// field 3 with wire type 2, Bytes.
std::expected<std::optional<Reader::Key>, Reader::Malformed> Reader::next_key() {
    if (at_end()) return std::optional<Key>{};
    const auto key = read_varint();
    if (!key) return std::unexpected(Malformed{});
    const auto wire = static_cast<std::uint8_t>(*key & 7u);
    const std::uint64_t field = *key >> 3;
    // Lets through just the four values of WireType, which keeps the cast below valid; the group
    // types 3 and 4 are refused.
    if (wire != 0 && wire != 1 && wire != 2 && wire != 5) return std::unexpected(Malformed{});
    // Tested while still 64 bits wide, since narrowing first could turn a huge number into an
    // acceptable one.
    if (field == 0 || field > max_field) return std::unexpected(Malformed{});
    return Key{static_cast<std::uint32_t>(field), static_cast<WireType>(wire)};
}

// The result is a view into the reader's data, not a copy, and must not outlive it.
std::optional<std::span<const std::uint8_t>> Reader::read_bytes() {
    const auto length = read_varint();
    // position_ never passes the size, so the subtraction cannot wrap, whereas adding a huge
    // length to position_ could.
    if (!length || *length > data_.size() - position_) return std::nullopt;
    auto bytes = data_.subspan(position_, static_cast<std::size_t>(*length));
    position_ += static_cast<std::size_t>(*length);
    return bytes;
}

bool Reader::skip(WireType wire_type) {
    auto advance = [this](std::size_t n) {
        if (n > data_.size() - position_) return false;
        position_ += n;
        return true;
    };
    switch (wire_type) {
        case WireType::Varint:
            return read_varint().has_value();
        case WireType::Fixed64:
            return advance(8);
        case WireType::Bytes:
            return read_bytes().has_value();
        case WireType::Fixed32:
            return advance(4);
    }
    return false;
}

}  // namespace migration
}  // namespace zentoka

#include "otp.hpp"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <concepts>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "text.hpp"

namespace zentoka {

std::string_view Kind::text() const { return value == Hotp ? "hotp" : "totp"; }

// These spellings are also the ones params_from_values compares against exactly, so changing one
// here breaks reading back what to_json wrote.
std::string_view Algorithm::text() const {
    switch (value) {
        case Sha1:
            return "SHA1";
        case Sha256:
            return "SHA256";
        case Sha512:
            return "SHA512";
    }
    return "SHA1";
}

// Lenient on purpose-free spelling: case is folded and every "-" dropped, so "sha-256" becomes
// "SHA256" and matches. Anything else yields nothing, which parse_uri reports as an unsupported
// algorithm.
std::optional<Algorithm> Algorithm::parse(std::string_view text) {
    std::string name = text::ascii_upper(text);
    std::erase(name, '-');
    if (name == "SHA1") return Algorithm::Sha1;
    if (name == "SHA256") return Algorithm::Sha256;
    if (name == "SHA512") return Algorithm::Sha512;
    return std::nullopt;
}

// The member names must stay equal to PARAM_NAMES, by which params_from_json finds them again. The
// ordered object keeps the members in the order they are added here.
nlohmann::ordered_json to_json(const Params& params) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["kind"] = params.kind.text();
    out["algorithm"] = params.algorithm.text();
    out["digits"] = params.digits;
    out["period"] = params.period;
    out["counter"] = params.counter;
    return out;
}

namespace {

// The position in this table is the position in the array form, and the index params_from_values
// reads; reordering it alone would swap fields.
constexpr std::array<std::string_view, 5> PARAM_NAMES = {"kind", "algorithm", "digits", "period", "counter"};

// A JSON integer that fits T; floats and negative numbers never do, whatever their value.
template <std::unsigned_integral T>
std::optional<T> json_unsigned(const nlohmann::json& value) {
    // The unsigned test comes first because is_number_integer is true for unsigned values as well.
    // For a 32-bit T, 4294967295 passes and 4294967296 falls through to nothing.
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
    } else if (value.is_number_integer()) {
        // Reached by integers held as signed, which may still be non-negative when the value was
        // built in code; the sign is checked before the cast, as -1 would otherwise turn into a
        // huge number.
        const auto n = value.get<std::int64_t>();
        if (n >= 0 && static_cast<std::uint64_t>(n) <= std::numeric_limits<T>::max())
            return static_cast<T>(n);
    }
    return std::nullopt;
}

// Expects the five values in PARAM_NAMES order, with no null pointer among them. Names are matched
// exactly here, unlike in Algorithm::parse: "sha1" is refused. Numbers are checked for type and
// width only; the limits on digits and period belong to parse_uri.
std::expected<Params, std::string> params_from_values(std::span<const nlohmann::json* const, 5> v) {
    Params params;
    const auto bad = [](std::string_view name, std::string_view expected) {
        return std::unexpected("params: \"" + std::string(name) + "\" must be " + std::string(expected));
    };

    if (!v[0]->is_string()) return bad("kind", "the string \"totp\" or \"hotp\"");
    const auto& kind = v[0]->get_ref<const std::string&>();
    if (kind == "totp") {
        params.kind = Kind::Totp;
    } else if (kind == "hotp") {
        params.kind = Kind::Hotp;
    } else {
        return bad("kind", "the string \"totp\" or \"hotp\"");
    }

    if (!v[1]->is_string()) return bad("algorithm", "the string \"SHA1\", \"SHA256\" or \"SHA512\"");
    const auto& algorithm = v[1]->get_ref<const std::string&>();
    if (algorithm == "SHA1") {
        params.algorithm = Algorithm::Sha1;
    } else if (algorithm == "SHA256") {
        params.algorithm = Algorithm::Sha256;
    } else if (algorithm == "SHA512") {
        params.algorithm = Algorithm::Sha512;
    } else {
        return bad("algorithm", "the string \"SHA1\", \"SHA256\" or \"SHA512\"");
    }

    const auto digits = json_unsigned<std::uint32_t>(*v[2]);
    if (!digits) return bad("digits", "an unsigned 32-bit integer");
    params.digits = *digits;
    const auto period = json_unsigned<std::uint32_t>(*v[3]);
    if (!period) return bad("period", "an unsigned 32-bit integer");
    params.period = *period;
    const auto counter = json_unsigned<std::uint64_t>(*v[4]);
    if (!counter) return bad("counter", "an unsigned 64-bit integer");
    params.counter = *counter;
    return params;
}

}  // namespace

// Accepts either an array of exactly five values by position or an object by member name. Both are
// reduced to pointers into `value`, so nothing is copied before the checks, and the pointers are
// used only within this call.
std::expected<Params, std::string> params_from_json(const nlohmann::json& value) {
    std::array<const nlohmann::json*, 5> values{};
    if (value.is_array()) {
        if (value.size() != values.size()) {
            return std::unexpected("params: expected an array of 5 values, got " +
                                   std::to_string(value.size()));
        }
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = &value[i];
    } else if (value.is_object()) {
        // Repeated members never reach this point: the strict reader refuses them.
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Members are looked up by name, so their order does not matter and extra ones are
            // ignored.
            const auto it = value.find(PARAM_NAMES[i]);
            if (it == value.end()) {
                return std::unexpected("params: missing member \"" + std::string(PARAM_NAMES[i]) + "\"");
            }
            values[i] = &*it;
        }
    } else {
        return std::unexpected(std::string("params: expected an object or an array"));
    }
    return params_from_values(values);
}

namespace otp {

// The error's numeric value is the index, so the table must follow the order of LinkError; a value
// past the ninth makes at() throw.
std::string_view text(LinkError error) {
    static constexpr std::array<std::string_view, 9> TEXTS = {
        "notOtpAuth",        "unsupportedType",   "missingSecret",  "invalidSecret",  "unsupportedAlgorithm",
        "unsupportedDigits", "unsupportedPeriod", "missingCounter", "invalidCounter",
    };
    return TEXTS.at(static_cast<std::size_t>(error));
}

namespace {

constexpr std::string_view BASE32_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view SCHEME = "otpauth://";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Decimal digits with at most one leading "+"; nothing for anything else or an overflow.
template <std::unsigned_integral T>
std::optional<T> parse_decimal(std::string_view s) {
    // One "+" is removed by hand because from_chars does not take it: "+30" gives 30, while "+"
    // alone is left empty and refused.
    if (s.starts_with('+')) s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    T value = 0;
    // Success needs both no error and every character used, so "30s" and " 30" fail, as does
    // 4294967296 for a 32-bit T. Leading zeros are accepted: "06" is 6.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars also refuses a sign of its own, so "+-1" and "++1" fail here.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

// Zeroes a working copy of link text when it goes out of scope: links carry the secret.
struct Wiped {
    // Held by reference, so the string must be declared before its Wiped: locals are destroyed in
    // reverse order, and the wipe then runs while the string still exists. The whole capacity is
    // zeroed, not just the current size, as spare room can hold earlier characters.
    std::string& text;
    ~Wiped() { cleanse(text.data(), text.capacity()); }
};

// The query parameters a link reader looks at; every other key is passed over unkept.
constexpr std::array<std::string_view, 6> QUERY_KEYS = {"secret",  "algorithm", "digits",
                                                        "counter", "period",    "issuer"};

// The decoded parameters, with values[i] belonging to QUERY_KEYS[i]. Copying is disabled so that
// the secret is not duplicated, and the destructor zeroes whatever was filled in, on parse_uri's
// early error returns too.
struct Query {
    std::array<std::optional<std::string>, QUERY_KEYS.size()> values;

    Query() = default;
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    ~Query() {
        for (auto& value : values) {
            if (value) cleanse(value->data(), value->capacity());
        }
    }

    // Null means the key did not occur; a pointer to an empty string means it occurred without a
    // value, as in "issuer=" or plain "issuer". The pointer is good for as long as the Query
    // lives.
    [[nodiscard]] const std::string* find(std::string_view key) const {
        for (std::size_t i = 0; i < QUERY_KEYS.size(); ++i) {
            if (QUERY_KEYS[i] == key) return values[i] ? &*values[i] : nullptr;
        }
        return nullptr;
    }
};

// Pieces split at "&"; keys decoded and lower-cased; the first occurrence of a key wins. Only
// the keys the reader uses are kept, each found in a fixed table, so a link of any number of
// keys costs time linear in its length.
void parse_query(std::string_view query, Query& out) {
    // A used key written entirely in "%XX" escapes is the longest form worth decoding.
    constexpr std::size_t longest_key = 9 * 3;
    // Each round takes one piece off the front; with no "&" left, the rest becomes empty and the
    // loop ends. Empty pieces, as in "a=1&&b=2", are skipped.
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        // Only the first "=" separates key from value, so "secret=ABCD==" keeps its padding, which
        // base32_decode then passes over.
        const auto eq = piece.find('=');
        const std::string_view raw_key = piece.substr(0, eq);
        // "algorithm", the longest used key, has 9 characters, hence 27 when fully escaped. A
        // longer raw key cannot match and is dropped before any decoding.
        if (raw_key.size() > longest_key) continue;
        std::string key = text::ascii_lower(percent_decode(raw_key));
        const auto* slot = std::find(QUERY_KEYS.begin(), QUERY_KEYS.end(), key);
        // In a malformed link the key part may be any text, so it is wiped like a value. The slot
        // points into QUERY_KEYS, not into the key, and stays usable.
        cleanse(key.data(), key.capacity());
        if (slot == QUERY_KEYS.end()) continue;
        auto& value = out.values[static_cast<std::size_t>(slot - QUERY_KEYS.begin())];
        // An occurrence with an empty value counts as the first too: "issuer=&issuer=X" keeps the
        // empty one.
        if (value) continue;
        const std::string_view raw_value =
            eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
        value = percent_decode(raw_value);
    }
}

const EVP_MD* digest(Algorithm algorithm) {
    switch (algorithm) {
        case Algorithm::Sha1:
            return EVP_sha1();
        case Algorithm::Sha256:
            return EVP_sha256();
        case Algorithm::Sha512:
            return EVP_sha512();
    }
    return EVP_sha1();
}

}  // namespace

// The returned payload has at least 10 bytes of secret, 6 to 8 digits where the link gives them,
// and trimmed names. Absent optional parameters leave the defaults of Params in place.
std::expected<Payload, LinkError> parse_uri(std::string_view input) {
    std::string trimmed = text::trim(input);
    const Wiped wipe_trimmed{trimmed};
    if (trimmed.size() < SCHEME.size() ||
        !text::iequals_ascii(std::string_view(trimmed).substr(0, SCHEME.size()), SCHEME)) {
        return std::unexpected(LinkError::NotOtpAuth);
    }
    // This and the views cut from it below point into `trimmed`, which must therefore stay
    // unchanged until the return.
    const std::string_view rest = std::string_view(trimmed).substr(SCHEME.size());

    std::string_view type;
    std::string_view path;
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
        type = rest.substr(0, slash);
        path = rest.substr(slash + 1);
    } else {
        // Without a "/" there is no label and no query, so such a link carries no parameters.
        type = rest.substr(0, rest.find('?'));
    }

    Payload payload;
    const std::string lower_type = text::ascii_lower(type);
    if (lower_type == "totp") {
        payload.params.kind = Kind::Totp;
    } else if (lower_type == "hotp") {
        payload.params.kind = Kind::Hotp;
    } else {
        return std::unexpected(LinkError::UnsupportedType);
    }

    const auto question = path.find('?');
    const std::string_view label = path.substr(0, question);
    std::string_view query =
        question == std::string_view::npos ? std::string_view() : path.substr(question + 1);
    // A fragment is not part of the last parameter; without a "#", find returns npos and substr
    // keeps the whole query.
    query = query.substr(0, query.find('#'));
    Query params;
    parse_query(query, params);

    const std::string* secret = params.find("secret");
    if (secret == nullptr || secret->empty()) return std::unexpected(LinkError::MissingSecret);
    auto decoded = base32_decode(*secret);
    // Ten bytes are 80 bits, or 16 base32 characters. The size test also catches input too short
    // to fill one byte, for which base32_decode returns an empty secret rather than nothing.
    if (!decoded || decoded->size() < 10) return std::unexpected(LinkError::InvalidSecret);
    payload.secret = std::move(*decoded);

    if (const std::string* algorithm = params.find("algorithm")) {
        const auto parsed = Algorithm::parse(*algorithm);
        if (!parsed) return std::unexpected(LinkError::UnsupportedAlgorithm);
        payload.params.algorithm = *parsed;
    }

    if (const std::string* digits = params.find("digits")) {
        const auto parsed = parse_decimal<std::uint32_t>(*digits);
        if (!parsed || *parsed < 6 || *parsed > 8) return std::unexpected(LinkError::UnsupportedDigits);
        payload.params.digits = *parsed;
    }

    // A counter-based account cannot work without its starting counter, so a missing one is an
    // error, whereas a missing period below is not.
    if (payload.params.kind == Kind::Hotp) {
        const std::string* counter = params.find("counter");
        if (counter == nullptr) return std::unexpected(LinkError::MissingCounter);
        const auto parsed = parse_decimal<std::uint64_t>(*counter);
        if (!parsed) return std::unexpected(LinkError::InvalidCounter);
        payload.params.counter = *parsed;
        // Any "period" in an HOTP link is ignored, even an invalid one, and this fixed value is
        // stored; likewise a TOTP link's "counter" is ignored and stored as 0.
        payload.params.period = 30;
    } else {
        if (const std::string* period = params.find("period")) {
            const auto parsed = parse_decimal<std::uint32_t>(*period);
            if (!parsed || *parsed < 1 || *parsed > 86400)
                return std::unexpected(LinkError::UnsupportedPeriod);
            payload.params.period = *parsed;
        }
        payload.params.counter = 0;
    }

    // Decoded before the split, so an escaped "%3A" separates issuer and account just as ":" does.
    // Only the first colon counts: "ACME:a:b" gives issuer "ACME" and account "a:b".
    const std::string decoded_label = percent_decode(label);
    std::string issuer;
    std::string account;
    if (const auto colon = decoded_label.find(':'); colon != std::string::npos) {
        issuer = decoded_label.substr(0, colon);
        account = decoded_label.substr(colon + 1);
    } else {
        account = decoded_label;
    }
    if (const std::string* param_issuer = params.find("issuer");
        param_issuer != nullptr && !param_issuer->empty()) {
        // A non-empty "issuer" parameter wins over the label's prefix; an empty one leaves the
        // prefix in force.
        issuer = *param_issuer;
    }
    payload.issuer = text::trim(issuer);
    payload.account = text::trim(account);
    return payload;
}

// The result contains the secret in plain base32, so callers must treat the string as secret. The
// colon of the label is escaped with the rest, giving "ACME%3Abob", which parse_uri decodes before
// splitting.
std::string make_uri(const Payload& payload) {
    std::string label = payload.issuer.empty() ? payload.account : payload.issuer + ":" + payload.account;
    std::string out = "otpauth://";
    out += payload.params.kind.text();
    out += '/';
    out += percent_encode(label);
    out += "?secret=";
    out += base32_encode(payload.secret.bytes());
    if (!payload.issuer.empty()) out += "&issuer=" + percent_encode(payload.issuer);
    out += "&algorithm=";
    out += payload.params.algorithm.text();
    out += "&digits=" + std::to_string(payload.params.digits);
    if (payload.params.kind == Kind::Hotp) {
        out += "&counter=" + std::to_string(payload.params.counter);
    } else {
        out += "&period=" + std::to_string(payload.params.period);
    }
    return out;
}

// Decodes "%XX" and leaves anything malformed as it stands: "100%" and "%4G" come out unchanged. A
// "+" is not turned into a space, matching percent_encode, which writes a space as "%20".
std::string percent_decode(std::string_view input) {
    std::string bytes;
    // Decoding never lengthens the text, so this one allocation is enough and no outgrown buffer
    // with link text is left behind unwiped.
    bytes.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (input[i] == '%' && i + 2 < input.size()) {
            const int hi = hex_value(input[i + 1]);
            const int lo = hex_value(input[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        bytes.push_back(input[i]);
    }
    const Wiped wipe_bytes{bytes};
    // Checked only once all bytes are in place, because one character can span several escapes:
    // "%C3%A9" is a single letter.
    return text::sanitize_utf8(bytes);
}

std::string percent_encode(std::string_view input) {
    static constexpr std::string_view HEX = "0123456789ABCDEF";
    std::string out;
    out.reserve(input.size());
    for (const char c : input) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '@';
        if (plain) {
            out.push_back(c);
        } else {
            // Where char is signed, a byte such as 0xC3 is negative and its shift would index
            // outside HEX; as unsigned it gives "C" and "3".
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 0x0F]);
        }
    }
    return out;
}

// Spaces, "-" and "=" are skipped wherever they stand, so grouped and padded keys are both read.
// Any other character outside the alphabet, or malformed UTF-8, refuses the whole input, and so
// does input with no base32 character at all.
std::optional<Secret> base32_decode(std::string_view input) {
    Secret out;
    std::uint32_t buffer = 0;
    int bits = 0;
    bool any = false;
    const auto* p = reinterpret_cast<const std::uint8_t*>(input.data());
    const auto n = static_cast<std::int32_t>(input.size());
    std::int32_t i = 0;
    while (i < n) {
        UChar32 c = 0;
        // Moves `i` past one whole character and sets `c` negative when the bytes are not valid
        // UTF-8.
        U8_NEXT(p, i, n, c);
        if (c < 0) return std::nullopt;
        if (c == '-' || c == '=' || text::is_white_space(static_cast<char32_t>(c))) continue;
        if (c >= 'a' && c <= 'z') c = c - 'a' + 'A';
        // The range test must come before the narrowing: U+0141 cut to one byte would be 0x41 and
        // pass for "A".
        const auto index = c < 0x80 ? BASE32_ALPHABET.find(static_cast<char>(c)) : std::string_view::npos;
        if (index == std::string_view::npos) return std::nullopt;
        any = true;
        buffer = (buffer << 5) | static_cast<std::uint32_t>(index);
        bits += 5;
        // "MZ" is 12 and 25, or 01100 11001: the first eight bits give 0x66 and two stay pending.
        // Fewer than eight bits left at the end of the input are dropped.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(buffer >> bits));
            buffer &= (1U << bits) - 1;  // keep only the pending bits so nothing secret lingers above them
        }
    }
    buffer = 0;
    if (!any) return std::nullopt;
    return out;
}

std::string base32_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // The bit count divided by five, rounded up: 10 bytes need 84 / 5 = 16 characters.
    out.reserve((bytes.size() * 8 + 4) / 5);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const std::uint8_t b : bytes) {
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            out.push_back(BASE32_ALPHABET[(buffer >> bits) & 0x1F]);
        }
        buffer &= (1U << bits) - 1;
    }
    // The last bits are moved up to fill a group of five, and no "=" is added. One byte 0xFF gives
    // "7", then 111 becomes 11100, or "4": the text is "74".
    if (bits > 0) out.push_back(BASE32_ALPHABET[(buffer << (5 - bits)) & 0x1F]);
    return out;
}

// Inserts a space between groups of four for reading: "ABCDEFGHIJ" becomes "ABCD EFGH IJ", with
// none at either end.
std::string group_key(std::string_view base32) {
    std::string out;
    out.reserve(base32.size() + base32.size() / 4);
    for (std::size_t i = 0; i < base32.size(); i += 4) {
        if (i > 0) out.push_back(' ');
        out.append(base32.substr(i, 4));
    }
    return out;
}

namespace {

// The counter as eight bytes, most significant first, whatever the machine's own byte order: 258
// ends in 01 02.
std::array<std::uint8_t, 8> counter_message(std::uint64_t counter) {
    std::array<std::uint8_t, 8> message{};
    for (std::size_t i = 0; i < message.size(); ++i) {
        message[message.size() - 1 - i] = static_cast<std::uint8_t>(counter >> (8 * i));
    }
    return message;
}

// The code of one HMAC (RFC 4226 dynamic truncation); the MAC is zeroed after.
std::string truncated(std::array<std::uint8_t, EVP_MAX_MD_SIZE>& mac, std::size_t mac_size,
                      std::uint32_t digits) {
    // The offset is at most 15 and four bytes are read from it, up to index 18, so 20 bytes, the
    // size of a SHA-1 MAC, are always enough.
    if (mac_size < 20) throw std::runtime_error("HMAC computation failed");
    const std::size_t offset = mac[mac_size - 1] & 0x0F;
    const std::uint32_t binary = (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) |
                                 (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                                 (static_cast<std::uint32_t>(mac[offset + 2]) << 8) |
                                 static_cast<std::uint32_t>(mac[offset + 3]);
    cleanse(mac.data(), mac.size());
    // A 31-bit value has at most 10 decimal digits; a longer code would only be padding, so the
    // length is capped there (a corrupted row must not make each refresh allocate gigabytes).
    const std::uint32_t width = std::min<std::uint32_t>(digits, 10);
    // 64 bits wide because the tenth power of ten no longer fits in 32.
    std::uint64_t modulus = 1;
    for (std::uint32_t i = 0; i < width; ++i) modulus *= 10;
    // With 6 digits, 1234007 gives 234007, and 42 is padded to "000042". With 0 digits the modulus
    // is 1 and the code is "0".
    std::string code = std::to_string(binary % modulus);
    if (code.size() < width) code.insert(0, width - code.size(), '0');
    return code;
}

// An empty key still needs a valid pointer for OpenSSL.
const std::uint8_t* key_bytes(std::span<const std::uint8_t> secret) {
    static constexpr std::uint8_t EMPTY = 0;
    return secret.empty() ? &EMPTY : secret.data();
}

}  // namespace

// Sets up the key anew on every call; HmacKey gives the same codes without repeating that work.
std::string hotp(std::span<const std::uint8_t> secret, std::uint64_t counter, std::uint32_t digits,
                 Algorithm algorithm) {
    const auto message = counter_message(counter);
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
    unsigned int mac_size = 0;
    if (HMAC(digest(algorithm), key_bytes(secret), static_cast<int>(secret.size()), message.data(),
             message.size(), mac.data(), &mac_size) == nullptr) {
        throw std::runtime_error("HMAC computation failed");
    }
    return truncated(mac, mac_size, digits);
}

HmacKey::HmacKey(std::span<const std::uint8_t> secret, Algorithm algorithm) : algorithm_(algorithm) {
    // Fetched once and kept for the life of the process.
    static EVP_MAC* const hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    // The static above is set only once, so if the fetch failed, it stays null and each later
    // construction throws as well.
    if (hmac != nullptr) context_ = EVP_MAC_CTX_new(hmac);
    if (context_ == nullptr) throw std::runtime_error("HMAC computation failed");
    // The parameter below only points at this string, so it must live until EVP_MAC_init has
    // returned.
    const std::string name(EVP_MD_get0_name(digest(algorithm)));
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(name.c_str()), 0),
        OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(context_, key_bytes(secret), secret.size(), params) != 1) {
        // A constructor that throws does not get its destructor run, so the context has to be
        // freed here.
        EVP_MAC_CTX_free(context_);
        throw std::runtime_error("HMAC computation failed");
    }
}

HmacKey::~HmacKey() { EVP_MAC_CTX_free(context_); }

// Each call restarts and changes the one context, so a key must not be used by two threads at the
// same time.
std::string HmacKey::code(std::uint64_t counter, std::uint32_t digits) {
    const auto message = counter_message(counter);
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
    std::size_t mac_size = 0;
    // Started again from the key taken in at construction.
    if (EVP_MAC_init(context_, nullptr, 0, nullptr) != 1 ||
        EVP_MAC_update(context_, message.data(), message.size()) != 1 ||
        EVP_MAC_final(context_, mac.data(), &mac_size, mac.size()) != 1) {
        throw std::runtime_error("HMAC computation failed");
    }
    return truncated(mac, mac_size, digits);
}

// Returns the key stored with the secret, building a new one only when there is none or it is for
// another algorithm. The secret owns it, so the reference must not outlive the secret or be kept
// across a call with a different algorithm.
HmacKey& HmacKey::of(const Secret& secret, Algorithm algorithm) {
    auto* kept = dynamic_cast<HmacKey*>(secret.derived());
    if (kept == nullptr || kept->algorithm() != algorithm) {
        auto made = std::make_unique<HmacKey>(secret.bytes(), algorithm);
        // Taken before the move, which leaves `made` null.
        kept = made.get();
        secret.keep_derived(std::move(made));
    }
    return *kept;
}

}  // namespace otp
}  // namespace zentoka

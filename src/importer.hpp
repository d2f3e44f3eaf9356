#pragma once
// Import of other authenticators' export files: text decoding, the choice of reader, the
// spreadsheet and plain-text link readers, the JSON export readers, and the Collector that
// validates, normalises and de-duplicates every account whichever reader found it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "migration.hpp"
#include "otp.hpp"
#include "secret.hpp"

namespace zentoka {

// The detected kind of file; as_str() is the code the page sees.
struct Format {
    enum Value : std::uint8_t {
        Aegis,
        TwoFas,
        Bitwarden,
        Ente,
        GoogleAuthenticator,
        Spreadsheet,
        AccountList,
        Links,
    };
    Value value = Links;

    constexpr Format() = default;
    constexpr Format(Value v) : value(v) {}             // NOLINT: used like the enumeration
    constexpr operator Value() const { return value; }  // NOLINT
    [[nodiscard]] std::string_view as_str() const;
};

struct ImportError {
    enum class Code : std::uint8_t {
        TooLarge,
        Unrecognized,
        PasswordRequired,  // carries the format
        WrongPassword,
        UnsupportedEncryption,  // carries the format
        Damaged,                // carries the format
        NoAccounts,             // carries the format
    };
    Code code = Code::Unrecognized;
    Format format;  // only meaningful for the codes that carry it

    constexpr ImportError() = default;
    constexpr ImportError(Code c, Format f = {}) : code(c), format(f) {}  // NOLINT: a code is an error

    [[nodiscard]] bool carries_format() const;
    // "importTooLarge", ..., with ":" and the format code appended where the code carries one.
    [[nodiscard]] std::string text() const;
    friend bool operator==(const ImportError& a, const ImportError& b) {
        return a.code == b.code && (!a.carries_format() || a.format == b.format);
    }
};

// The accounts and skipped entries of one import (batch size 1, index 0, id 0) and the format.
struct ImportResult {
    Batch batch;
    Format format;
};

namespace importer {

// Files above this size are refused before anything is read; exactly this size is accepted.
inline constexpr std::size_t max_file_bytes = 33'554'432;

// Bounds on the work one password-protected vault may ask for. N, r and p are checked per
// slot; p * r bounds scrypt's first block (128 * p * r bytes), which N * r alone does not; and
// only so many password slots are derived before the vault counts as unsupported.
struct Limits {
    std::uint64_t max_n_times_r = 2'097'152;  // table of at most 256 MiB
    std::uint64_t max_p = 16;
    std::uint64_t max_p_times_r = 65'536;  // first block of at most 8 MiB
    std::size_t max_password_slots = 4;
};

// An import offers at most this many accounts, far above any real export; a file with more
// is refused as too large. The collector keeps one more, so the excess can be seen.
inline constexpr std::size_t max_accounts = 20'000;
// An import lists at most this many skipped entries; further ones are only counted.
inline constexpr std::size_t max_listed_skipped = 1'000;

// The loose description of one account that a reader hands to Collector::add_fields.
struct Fields {
    std::string secret;  // expected base32; wiped once read
    std::string issuer;
    std::string account;
    std::optional<std::string> kind;
    std::optional<std::string> algorithm;
    std::optional<std::int64_t> digits;
    std::optional<std::int64_t> period;
    std::optional<std::uint64_t> counter;
};

// The accumulator every reader fills, in the order found. What it holds is bounded whatever
// the input: at most max_accounts + 1 accounts and max_listed_skipped skipped entries.
class Collector {
public:
    // Parses an otpauth:// link; names missing from it come from the fallbacks.
    void add_link(std::string_view link, std::string_view issuer, std::string_view account);
    void add_fields(Fields fields);
    // Appended unless an equal payload (names, secret, every parameter) is already there.
    void append(Payload payload);
    void skip(std::string issuer, std::string account, SkipReason reason);

    [[nodiscard]] const std::vector<Payload>& payloads() const { return payloads_; }
    [[nodiscard]] const std::vector<Skipped>& skipped() const { return skipped_; }
    // Skipped entries counted beyond the listed ones.
    [[nodiscard]] std::uint64_t skipped_unlisted() const { return skipped_unlisted_; }
    [[nodiscard]] bool empty() const {
        return payloads_.empty() && skipped_.empty() && skipped_unlisted_ == 0;
    }
    [[nodiscard]] Batch take_batch() &&;

private:
    std::vector<Payload> payloads_;
    std::vector<Skipped> skipped_;
    std::uint64_t skipped_unlisted_ = 0;
    // Hash of a payload to its positions, so duplicates are found without comparing all.
    std::unordered_multimap<std::size_t, std::size_t> index_;
};

// The whole pipeline: size limit, text decoding, JSON, spreadsheet, link scan. An empty
// password counts as none.
[[nodiscard]] std::expected<ImportResult, ImportError> import(std::span<const std::uint8_t> bytes,
                                                              std::optional<std::string_view> password,
                                                              const Limits& limits = {});

// The JSON export readers, for a parsed array or object.
[[nodiscard]] std::expected<ImportResult, ImportError> read_json(const nlohmann::json& value,
                                                                 std::optional<std::string_view> password,
                                                                 const Limits& limits = {});

// UTF-16 with a byte-order mark, or UTF-8 (mark optional); leading U+FEFF removed.
[[nodiscard]] std::optional<std::string> decode_text(std::span<const std::uint8_t> bytes);

// Splits text into rows of cells (delimiter ";" when the first line has one and no ",").
[[nodiscard]] std::vector<std::vector<std::string>> csv_rows(std::string_view text);

// Classifies a cell or field value: link, "steam://" link, or bare base32 secret.
void add_value(std::string_view value, std::string_view issuer, std::string_view account,
               Collector& collector);
// Takes a transfer link whole, any other link through Collector::add_link.
void add_token(std::string_view token, std::string_view issuer, std::string_view account,
               Collector& collector);
// Trims both names and drops an "issuer:" prefix from the account.
[[nodiscard]] std::pair<std::string, std::string> clean(std::string_view issuer, std::string_view account);
// Appends every string beginning with "otpauth" (any case) found in the value.
void collect_links(const nlohmann::json& value, std::vector<std::string>& links);

// Lenient readers of a member that may be missing (nullptr) or of the wrong type.
[[nodiscard]] std::string string(const nlohmann::json* value);
[[nodiscard]] std::optional<std::int64_t> int64(const nlohmann::json* value);
[[nodiscard]] std::optional<std::uint64_t> uint64(const nlohmann::json* value);
// An array whose elements are all objects.
[[nodiscard]] std::optional<std::vector<const nlohmann::json*>> objects(const nlohmann::json* value);
// A string of even length made of hexadecimal digit pairs.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> hex(const nlohmann::json* value);
// Standard base64 with white space removed, padding optional, unused tail bits zero.
[[nodiscard]] std::optional<Secret> base64_lenient(std::string_view text);
// The member of an object, or nullptr when the value is no object or lacks it.
[[nodiscard]] const nlohmann::json* member(const nlohmann::json& object, std::string_view key);

}  // namespace importer
}  // namespace zentoka

#pragma once
// The encrypted backup's two layers (envelope and vault snapshot), the password-derived key,
// and the time texts the snapshot uses. Sealing, opening and key work run on the blocking pool.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "secret.hpp"

namespace zentoka::backup {

enum class CryptoError : std::uint8_t { PasswordTooShort, WrongPassword, UnsupportedFormat, CryptoFailed };
[[nodiscard]] std::string_view text(CryptoError error);

using Bytes = std::vector<std::uint8_t>;

struct Kdf {
    std::string name;
    std::uint32_t iterations = 0;
    Bytes salt;
};

struct Envelope {
    std::string format;
    std::int64_t version = 0;
    Kdf kdf;
    std::string cipher;
    Bytes sealed;  // nonce (12) + ciphertext + tag (16)
};

struct AccountEntry {
    std::string id;
    std::string issuer;
    std::string account_name;
    Secret secret;
    std::string kind;
    std::string algorithm;
    std::uint32_t digits = 0;
    std::uint32_t period = 0;
    std::uint64_t counter = 0;
    bool is_favorite = false;
    std::int64_t sort_order = 0;
    std::string note;
    std::string color_key;
    std::optional<std::string> group_id;
    std::string icon_domain;
    std::string created_at;
    std::optional<std::string> updated_at;
    std::optional<Bytes> icon;  // PNG bytes
};

struct GroupEntry {
    std::string id;
    std::string name;
    std::optional<std::string> built_in_key;
    std::string symbol;
    std::string color_key;
    std::int64_t sort_order = 0;
};

struct Snapshot {
    std::int64_t version = 1;
    std::string created_at;
    std::vector<AccountEntry> accounts;
    std::vector<GroupEntry> groups;
};

// The AES-256-GCM key with the salt and iteration count it was derived with.
struct BackupKey {
    Secret key;  // 32 bytes
    Bytes salt;
    std::uint32_t iterations = 0;

    [[nodiscard]] BackupKey clone() const { return {key.clone(), salt, iterations}; }
};

// The built-in groups: key, display name, symbol.
struct BuiltInGroup {
    std::string_view key;
    std::string_view name;
    std::string_view symbol;
};
inline constexpr BuiltInGroup BUILT_IN_GROUPS[] = {
    {"personal", "個人", "person"},
    {"work", "仕事", "briefcase"},
    {"development", "開発", "chevron.left.forwardslash.chevron.right"},
};

namespace crypto {

inline constexpr std::size_t MIN_PASSWORD_CODE_POINTS = 10;
inline constexpr std::size_t NEW_SALT_BYTES = 16;
inline constexpr std::uint32_t NEW_ITERATIONS = 600'000;
inline constexpr std::uint32_t MIN_ITERATIONS = 100'000;
inline constexpr std::uint32_t MAX_ITERATIONS = 5'000'000;
inline constexpr std::size_t KEY_BYTES = 32;
inline constexpr std::size_t NONCE_BYTES = 12;
inline constexpr std::size_t TAG_BYTES = 16;
inline constexpr std::size_t MAX_ICON_BYTES = 32'768;
inline constexpr std::size_t MAX_ICONS_TOTAL_BYTES = 786'432;

// Strict standard base64: padding required and canonical, unused bits zero.
[[nodiscard]] std::string b64_encode(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::optional<Bytes> b64_decode(std::string_view text);

// Compact JSON in the fixed key order.
[[nodiscard]] std::string write_envelope(const Envelope& envelope);
[[nodiscard]] nlohmann::ordered_json envelope_json(const Envelope& envelope);
// The snapshot text, in a buffer that wipes itself.
[[nodiscard]] std::expected<Secret, CryptoError> write_snapshot(const Snapshot& snapshot);

// Readers: any key order, unknown keys ignored, a repeated key, a missing required key, a
// wrong type or an out-of-range integer makes the document unreadable (nullopt).
[[nodiscard]] std::optional<Envelope> read_envelope(std::string_view text);
[[nodiscard]] std::optional<Envelope> envelope_from_json(const nlohmann::json& value);
[[nodiscard]] std::optional<Snapshot> read_snapshot(std::string_view text);

// Fixed fields and limits of an envelope, before any key work.
[[nodiscard]] std::expected<void, CryptoError> check(const Envelope& envelope);
[[nodiscard]] std::expected<Snapshot, CryptoError> open(const Envelope& envelope, const BackupKey& key);
[[nodiscard]] std::expected<Envelope, CryptoError> seal(const Snapshot& snapshot, const BackupKey& key);
// Derives the key from the password with the envelope's parameters and opens it.
[[nodiscard]] std::expected<std::pair<Snapshot, BackupKey>, CryptoError> unlock(const Envelope& envelope,
                                                                                std::string_view password);

// Unicode NFC of the password, as UTF-8.
[[nodiscard]] std::string normalize(std::string_view password);
[[nodiscard]] std::expected<Secret, CryptoError> derive(std::string_view password,
                                                        std::span<const std::uint8_t> salt,
                                                        std::uint32_t iterations);
[[nodiscard]] std::expected<BackupKey, CryptoError> make_key(std::string_view password);
[[nodiscard]] std::expected<Bytes, CryptoError> random_bytes(std::size_t count);

[[nodiscard]] std::string iso8601(std::int64_t unix_seconds);
[[nodiscard]] std::optional<std::int64_t> parse_iso8601(std::string_view text);
[[nodiscard]] std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

}  // namespace crypto
}  // namespace zentoka::backup

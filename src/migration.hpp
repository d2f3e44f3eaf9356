#pragma once
// Google Authenticator transfer links ("otpauth-migration:") and the protobuf reader they need.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "otp.hpp"

namespace zentoka {

// Why a recognised account cannot be imported; the order and texts are fixed.
struct SkipReason {
    enum Value : std::uint8_t {
        UnsupportedType,
        InvalidSecret,
        UnsupportedAlgorithm,
        UnsupportedDigits,
        UnsupportedPeriod,
    };
    Value value = InvalidSecret;

    constexpr SkipReason() = default;
    constexpr SkipReason(Value v) : value(v) {}         // NOLINT: used like the enumeration
    constexpr operator Value() const { return value; }  // NOLINT
    // "unsupportedType", "invalidSecret", "unsupportedAlgorithm", "unsupportedDigits",
    // "unsupportedPeriod".
    [[nodiscard]] std::string_view text() const;
};

// An entry recognised as an account that cannot be imported.
struct Skipped {
    std::string issuer;
    std::string account;
    SkipReason reason;

    friend bool operator==(const Skipped& a, const Skipped& b) {
        return a.issuer == b.issuer && a.account == b.account && a.reason.value == b.reason.value;
    }
};

// The accounts of one transfer link (or of one whole import), in message order.
struct Batch {
    std::vector<Payload> payloads;
    std::vector<Skipped> skipped;
    std::uint32_t batch_size = 1;   // 1 to 2^31 - 1
    std::uint32_t batch_index = 0;  // 0 to 2^31 - 1
    std::uint32_t batch_id = 0;     // carried, not used
    // Skipped entries found beyond those in `skipped`: a bounded import lists only so many.
    std::uint64_t skipped_unlisted = 0;
};

namespace migration {

// Failures of parse; the numeric values are the codes callers map to texts.
enum class Error : std::uint8_t {
    NotMigration = 0,  // not a transfer link
    NoData = 1,        // no usable "data" parameter
    Undecodable = 2,   // base64, size or message structure
    Empty = 3,         // neither an importable nor a skipped account
};
// "notOtpAuth", "migrationInvalid" (NoData and Undecodable) or "migrationEmpty".
[[nodiscard]] std::string_view text(Error error);

// Decoded data above this size is refused.
inline constexpr std::size_t max_data_bytes = 65'536;

// After trimming white space, begins with "otpauth-migration:" (ASCII case ignored).
[[nodiscard]] bool is_migration(std::string_view text);
[[nodiscard]] std::expected<Batch, Error> parse(std::string_view text);

// A cursor over protobuf wire data. Every failure means the data is malformed.
class Reader {
public:
    enum class WireType : std::uint8_t { Varint = 0, Fixed64 = 1, Bytes = 2, Fixed32 = 5 };
    struct Key {
        std::uint32_t field = 0;
        WireType wire_type = WireType::Varint;
    };
    struct Malformed {};

    explicit Reader(std::span<const std::uint8_t> data) : data_(data) {}

    // Little-endian base-128, at most 10 bytes; bits beyond 64 are dropped.
    [[nodiscard]] std::optional<std::uint64_t> read_varint();
    // The next field key, or nothing at the end of the data.
    [[nodiscard]] std::expected<std::optional<Key>, Malformed> next_key();
    // A varint length and that many bytes.
    [[nodiscard]] std::optional<std::span<const std::uint8_t>> read_bytes();
    [[nodiscard]] bool skip(WireType wire_type);

    [[nodiscard]] bool at_end() const { return position_ >= data_.size(); }

private:
    std::span<const std::uint8_t> data_;
    std::size_t position_ = 0;
};

}  // namespace migration
}  // namespace zentoka

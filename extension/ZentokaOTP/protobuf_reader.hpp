#pragma once
// A small protocol-buffers reader: varints, tags and the four wire types the transfer links use.

#include <cstdint>
#include <expected>
#include <span>

namespace zentoka::otp_ext {

class ProtobufReader {
public:
    enum class Failure : std::uint8_t { truncated, malformed };

    enum class WireType : std::uint8_t { varint = 0, fixed64 = 1, lengthDelimited = 2, fixed32 = 5 };
    struct Tag {
        std::uint32_t field;  // 1 to 2,147,483,647
        WireType wireType;
    };

    explicit ProtobufReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    [[nodiscard]] bool atEnd() const { return offset_ >= bytes_.size(); }
    // At most 10 bytes; the tenth contributes only its lowest bit.
    [[nodiscard]] std::expected<std::uint64_t, Failure> readVarint();
    // Wire types 3, 4, 6 and 7, field 0 and fields above 2^31 - 1 are malformed.
    [[nodiscard]] std::expected<Tag, Failure> readTag();
    // A varint length and that many bytes; the span views the reader's input.
    [[nodiscard]] std::expected<std::span<const std::uint8_t>, Failure> readLengthDelimited();
    // Steps over one value of the given wire type.
    [[nodiscard]] std::expected<void, Failure> skip(WireType wireType);

private:
    [[nodiscard]] std::expected<void, Failure> advance(std::uint64_t count);

    std::span<const std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

}  // namespace zentoka::otp_ext

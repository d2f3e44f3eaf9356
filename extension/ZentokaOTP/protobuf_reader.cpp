/*
 * Walks a byte span with one offset that moves forward and stays within the input. Tags and
 * lengths are both read as varints, and a caller alternates readTag with either a read of the
 * value or skip, until atEnd. A failed read may already have consumed bytes and the offset is not
 * rewound, so a reader that reported a failure cannot resume at the same value.
 */
#include "protobuf_reader.hpp"

namespace zentoka::otp_ext {

std::expected<std::uint64_t, ProtobufReader::Failure> ProtobufReader::readVarint() {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (offset_ >= bytes_.size()) return std::unexpected(Failure::truncated);
        const std::uint8_t byte = bytes_[offset_++];
        if (i == 9) {
            // Nine bytes have filled 63 bits, so there is room for one more.
            value |= static_cast<std::uint64_t>(byte & 0x01) << 63;
            if ((byte & 0x80) != 0) {
                return std::unexpected(offset_ >= bytes_.size() ? Failure::truncated : Failure::malformed);
            }
            return value;
        }
        // Groups come lowest first: AC 02 gives 44 + (2 << 7) = 300.
        value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
        if ((byte & 0x80) == 0) return value;
    }
    return value;  // not reached: the tenth byte always returns
}

std::expected<ProtobufReader::Tag, ProtobufReader::Failure> ProtobufReader::readTag() {
    auto tag = readVarint();
    if (!tag) return std::unexpected(tag.error());
    const auto wire = static_cast<std::uint8_t>(*tag & 0x07);
    // The low three bits are the wire type and the rest the field: 0x0A is field 1,
    // length-delimited.
    const std::uint64_t field = *tag >> 3;
    if (field == 0 || field > 2'147'483'647ULL) return std::unexpected(Failure::malformed);
    switch (wire) {
        case 0:
        case 1:
        case 2:
        case 5:
            return Tag{static_cast<std::uint32_t>(field), static_cast<WireType>(wire)};
        default:
            return std::unexpected(Failure::malformed);
    }
}

std::expected<void, ProtobufReader::Failure> ProtobufReader::advance(std::uint64_t count) {
    // Comparing with the remaining bytes avoids the overflow that offset_ + count could have with
    // a huge length.
    if (count > bytes_.size() - offset_) return std::unexpected(Failure::truncated);
    offset_ += static_cast<std::size_t>(count);
    return {};
}

std::expected<std::span<const std::uint8_t>, ProtobufReader::Failure> ProtobufReader::readLengthDelimited() {
    auto length = readVarint();
    if (!length) return std::unexpected(length.error());
    // Taken after the length was read, so the span leaves out the length bytes.
    const std::size_t start = offset_;
    if (auto ok = advance(*length); !ok) return std::unexpected(ok.error());
    return bytes_.subspan(start, offset_ - start);
}

std::expected<void, ProtobufReader::Failure> ProtobufReader::skip(WireType wireType) {
    switch (wireType) {
        case WireType::varint: {
            auto v = readVarint();
            if (!v) return std::unexpected(v.error());
            return {};
        }
        case WireType::fixed64:
            return advance(8);
        case WireType::fixed32:
            return advance(4);
        case WireType::lengthDelimited: {
            auto v = readLengthDelimited();
            if (!v) return std::unexpected(v.error());
            return {};
        }
    }
    return std::unexpected(Failure::malformed);
}

}  // namespace zentoka::otp_ext

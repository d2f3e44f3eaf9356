/*
 * Builds a link from the inside out: the field helpers return raw byte strings that a test
 * concatenates into a message, and link() base64-encodes that message and then percent-escapes the
 * result. Nothing checks field numbers, order or duplicates, so whatever is concatenated is sent
 * as is.
 */
#pragma once
// Transfer links (otpauth-migration) written field by field in the protobuf wire format, so a
// test can build exactly the message it needs, including malformed ones.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zentoka::test::transfer {

// Emits seven bits per byte, lowest group first, with the top bit set while more follow: 300 gives
// AC 02. The do-while makes zero yield one 00 byte rather than an empty string.
inline std::string varint(std::uint64_t v) {
    std::string out;
    do {
        auto byte = static_cast<char>(v & 0x7F);
        v >>= 7;
        if (v != 0) byte = static_cast<char>(byte | 0x80);
        out += byte;
    } while (v != 0);
    return out;
}
// The wire type takes the low three bits, so field 1 with wire type 2 gives 0A. A wire value above
// 7 would spill into the field number.
inline std::string key(std::uint64_t field, int wire) {
    return varint(field << 3 | static_cast<std::uint64_t>(wire));
}
// To nest a message, pass its already built bytes as data.
inline std::string bytes_field(std::uint64_t field, std::string_view data) {
    return key(field, 2) + varint(data.size()) + std::string(data);
}
inline std::string varint_field(std::uint64_t field, std::uint64_t v) { return key(field, 0) + varint(v); }

// Standard base64 (RFC 4648 section 4) with "=" padding.
inline std::string base64(std::string_view data) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Adding to i rather than subtracting from size() keeps inputs shorter than two bytes from
    // wrapping the unsigned length.
    for (; i + 2 < data.size(); i += 3) {
        // Without the uint8_t casts, bytes from 0x80 up could sign-extend and corrupt the
        // neighbouring bits.
        const auto n = static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[i]) << 16 |
                                                  static_cast<std::uint8_t>(data[i + 1]) << 8 |
                                                  static_cast<std::uint8_t>(data[i + 2]));
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], alphabet[n & 63]};
    }
    // One byte left gives two characters and two pads: "M" becomes "TQ==".
    if (data.size() - i == 1) {
        const auto n = static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[i]) << 16);
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], '=', '='};
    } else if (data.size() - i == 2) {
        const auto n = static_cast<std::uint32_t>(static_cast<std::uint8_t>(data[i]) << 16 |
                                                  static_cast<std::uint8_t>(data[i + 1]) << 8);
        out += {alphabet[n >> 18], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
    }
    return out;
}

// "+", "/" and "=" percent-escaped, as real links carry them.
inline std::string escaped(std::string_view b64) {
    std::string out;
    for (const char c : b64) {
        if (c == '+') {
            out += "%2B";
        } else if (c == '/') {
            out += "%2F";
        } else if (c == '=') {
            out += "%3D";
        } else {
            out += c;
        }
    }
    return out;
}

// The link of one message.
inline std::string link(std::string_view message) {
    return "otpauth-migration://offline?data=" + escaped(base64(message));
}

}  // namespace zentoka::test::transfer

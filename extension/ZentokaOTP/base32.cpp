/*
 * Converts between bytes and base32 text by moving bits through a small buffer, eight at a time on
 * one side and five on the other. Decoding first collects the letter values, then checks their
 * count, then packs them into bytes, so bad characters are reported ahead of a bad length, and
 * both ahead of stray trailing bits.
 */
#include "base32.hpp"

#include <vector>

namespace zentoka::otp_ext {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

int letterValue(unsigned char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

bool skippable(unsigned char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '-'; }

}  // namespace

std::string_view errorCode(Base32::DecodingError error) {
    switch (error) {
        case Base32::DecodingError::invalidCharacter:
            return "invalidCharacter";
        case Base32::DecodingError::invalidLength:
            return "invalidLength";
        case Base32::DecodingError::nonZeroTrailingBits:
            return "nonZeroTrailingBits";
    }
    return "invalidCharacter";
}

std::string Base32::encode(std::span<const std::uint8_t> bytes, bool padding) {
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint8_t b : bytes) {
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5) {
            out += kAlphabet[(buffer >> (bits - 5)) & 0x1f];
            bits -= 5;
        }
        // Keep just the bits not yet written, at most four here.
        buffer &= (1u << bits) - 1;
    }
    // Left-over bits are filled with zeros on the right: byte 0x66 writes M (01100), leaves 110,
    // which becomes 11000, or Y.
    if (bits > 0) out += kAlphabet[(buffer << (5 - bits)) & 0x1f];
    if (padding) {
        while (out.size() % 8 != 0) out += '=';
    }
    return out;
}

std::expected<SecretBytes, Base32::DecodingError> Base32::decode(std::string_view text) {
    std::vector<std::uint8_t> values;
    bool paddingSeen = false;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (skippable(c)) continue;
        if (c == '=') {
            paddingSeen = true;
            continue;
        }
        const int v = letterValue(c);
        if (v < 0 || paddingSeen) return std::unexpected(DecodingError::invalidCharacter);
        values.push_back(static_cast<std::uint8_t>(v));
    }
    const std::size_t rest = values.size() % 8;
    // These remainders leave five or more bits beyond the last whole byte, which no encoder
    // produces; 2, 4, 5 and 7 characters carry 1, 2, 3 and 4 bytes.
    if (rest == 1 || rest == 3 || rest == 6) return std::unexpected(DecodingError::invalidLength);

    std::vector<std::uint8_t> out;
    out.reserve(values.size() * 5 / 8);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint8_t v : values) {
        buffer = (buffer << 5) | v;
        bits += 5;
        if (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>((buffer >> (bits - 8)) & 0xff));
            bits -= 8;
            buffer &= (1u << bits) - 1;
        }
    }
    cleanse(values.data(), values.size());
    SecretBytes secret(std::move(out));
    // The buffer now holds the unused bits: "MY" leaves 00 and passes, "MZ" leaves 01 and is
    // refused.
    if (bits > 0 && buffer != 0) return std::unexpected(DecodingError::nonZeroTrailingBits);
    return secret;
}

}  // namespace zentoka::otp_ext

/*
 * Converts 16-byte identifiers to and from hyphenated text and makes random ones. Parsing accepts
 * either letter case but writing gives upper case, so a round trip normalises the text.
 */
#include "uuid.hpp"

#include <openssl/rand.h>

#include <stdexcept>

namespace zentoka::security_ext {

std::optional<UUID> UUID::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    UUID out;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int hi = nibble(text[i]);
        // Each group between hyphens has an even number of digits, so with the length fixed at 36
        // this index stays inside both the group and the text.
        const int lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // For "7F" this is 7 * 16 + 15 = 127.
        out.bytes[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

UUID UUID::random() {
    UUID out;
    if (RAND_bytes(out.bytes.data(), static_cast<int>(out.bytes.size())) != 1) {
        throw std::runtime_error("no random bytes");  // the system's generator is broken
    }
    // The high four bits become version 4 and the low four stay random: 0xAB becomes 0x4B.
    out.bytes[6] = static_cast<std::uint8_t>((out.bytes[6] & 0x0f) | 0x40);
    // The top two bits become the variant 10: 0xFF becomes 0xBF.
    out.bytes[8] = static_cast<std::uint8_t>((out.bytes[8] & 0x3f) | 0x80);
    return out;
}

std::string UUID::uuidString() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0f];
    }
    return out;
}

}  // namespace zentoka::security_ext

#pragma once
// The base64 decoding shared by the import readers (standard alphabet, no padding accepted here).

#include <cstdint>
#include <optional>
#include <string_view>

#include "secret.hpp"

namespace zentoka::base64 {

// Decodes standard-alphabet base64 without padding. Any character outside the alphabet fails,
// and so does a length that leaves a single character over. With `strict_tail` the bits of the
// last character beyond the decoded bytes must be zero.
[[nodiscard]] inline std::optional<Secret> decode_unpadded(std::string_view text, bool strict_tail) {
    if (text.size() % 4 == 1) return std::nullopt;
    Secret out;
    std::uint32_t bits = 0;
    int pending = 0;
    for (const char ch : text) {
        std::uint32_t value = 0;
        if (ch >= 'A' && ch <= 'Z') {
            value = static_cast<std::uint32_t>(ch - 'A');
        } else if (ch >= 'a' && ch <= 'z') {
            value = static_cast<std::uint32_t>(ch - 'a' + 26);
        } else if (ch >= '0' && ch <= '9') {
            value = static_cast<std::uint32_t>(ch - '0' + 52);
        } else if (ch == '+') {
            value = 62;
        } else if (ch == '/') {
            value = 63;
        } else {
            return std::nullopt;
        }
        bits = (bits << 6) | value;
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<std::uint8_t>((bits >> pending) & 0xFFu));
        }
        bits &= (1u << pending) - 1u;
    }
    if (strict_tail && bits != 0) return std::nullopt;
    return out;
}

}  // namespace zentoka::base64

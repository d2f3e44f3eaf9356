#pragma once
// RFC 4648 base32, the form secrets take in links.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "secret_bytes.hpp"

namespace zentoka::otp_ext {

struct Base32 {
    enum class DecodingError : std::uint8_t { invalidCharacter, invalidLength, nonZeroTrailingBits };

    // Upper-case alphabet; with padding, "=" up to a multiple of 8 characters.
    [[nodiscard]] static std::string encode(std::span<const std::uint8_t> bytes, bool padding);
    // Ignores tab, line feed, carriage return, space, "-" and trailing "="; any letter case.
    [[nodiscard]] static std::expected<SecretBytes, DecodingError> decode(std::string_view text);
};

[[nodiscard]] std::string_view errorCode(Base32::DecodingError error);

}  // namespace zentoka::otp_ext

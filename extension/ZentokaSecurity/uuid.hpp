#pragma once
// A UUID value as the secret stores key their items.

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zentoka::security_ext {

struct UUID {
    std::array<std::uint8_t, 16> bytes{};

    // Reads the hyphenated 36-character form, in either letter case.
    [[nodiscard]] static std::optional<UUID> parse(std::string_view text);
    // A random (version 4) UUID.
    [[nodiscard]] static UUID random();
    // The standard text: upper-case hexadecimal with hyphens, 8-4-4-4-12.
    [[nodiscard]] std::string uuidString() const;

    friend auto operator<=>(const UUID&, const UUID&) = default;
};

}  // namespace zentoka::security_ext

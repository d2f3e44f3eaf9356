#pragma once
// Decimal integers as links write them: an optional sign, then digits only.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zentoka::otp_ext::decimal {

[[nodiscard]] std::optional<std::int64_t> parseSigned(std::string_view text);
// "-0" (a sign with a zero magnitude) reads as 0; any other negative is refused.
[[nodiscard]] std::optional<std::uint64_t> parseUnsigned(std::string_view text);

}  // namespace zentoka::otp_ext::decimal

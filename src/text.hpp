#pragma once
// Small text helpers shared by the modules: Unicode white-space trimming and ASCII case.

#include <string>
#include <string_view>

namespace zentoka::text {

// True for every Unicode White_Space code point.
[[nodiscard]] bool is_white_space(char32_t c);
// Removes Unicode white space from both ends of UTF-8 text (invalid UTF-8 is kept as is).
[[nodiscard]] std::string trim(std::string_view s);
[[nodiscard]] std::string ascii_lower(std::string_view s);
[[nodiscard]] std::string ascii_upper(std::string_view s);
[[nodiscard]] bool iequals_ascii(std::string_view a, std::string_view b);
// Replaces every invalid UTF-8 sequence with U+FFFD.
[[nodiscard]] std::string sanitize_utf8(std::string_view s);

}  // namespace zentoka::text

#pragma once
// Full Unicode lower-casing, for names compared "ignoring letter case" beyond ASCII.

#include <string>
#include <string_view>

namespace zentoka::unicode {

// Locale-independent full lower-case mapping of UTF-8 text; invalid sequences become U+FFFD.
[[nodiscard]] std::string lower(std::string_view text);
// Locale-independent full upper-case mapping of UTF-8 text; invalid sequences become U+FFFD.
[[nodiscard]] std::string upper(std::string_view text);

}  // namespace zentoka::unicode

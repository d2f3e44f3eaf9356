#pragma once
// Unicode text helpers of the extension: UTF-8 checks, trimming and case.

#include <string>
#include <string_view>

namespace zentoka::otp_ext::text {

[[nodiscard]] bool isValidUTF8(std::string_view s);
// Replaces every invalid UTF-8 sequence with U+FFFD.
[[nodiscard]] std::string sanitizeUTF8(std::string_view s);
// Removes Unicode white space and line breaks from both ends.
[[nodiscard]] std::string trimWhitespaceAndNewlines(std::string_view s);
// Removes only spaces and tabs from both ends.
[[nodiscard]] std::string trimSpacesAndTabs(std::string_view s);
// Full Unicode lower-casing (root locale); invalid UTF-8 is sanitised first.
[[nodiscard]] std::string lowercased(std::string_view s);
// Equal after full Unicode case folding.
[[nodiscard]] bool equalIgnoringCase(std::string_view a, std::string_view b);

}  // namespace zentoka::otp_ext::text

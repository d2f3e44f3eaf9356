#pragma once
// The search rules of the panel.

#include <string>
#include <string_view>

namespace zentoka::autofill_ext {

// Whether `text` contains `search`, ignoring case and diacritics, by the rules of the user's
// locale. An empty search is contained in nothing.
[[nodiscard]] bool localizedStandardContains(std::string_view text, std::string_view search);

// The first character (grapheme) of the text, upper-cased; empty for empty text.
[[nodiscard]] std::string firstCharacterUppercased(std::string_view text);

}  // namespace zentoka::autofill_ext

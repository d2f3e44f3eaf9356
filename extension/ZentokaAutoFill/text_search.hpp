#pragma once
// The search rules of the panel.

#include <memory>
#include <string>
#include <string_view>

namespace zentoka::autofill_ext {

// One search text, tested against many texts: the pattern is prepared once, so a search over a
// long list costs a match per text, not a new searcher per text.
class TextSearch {
public:
    explicit TextSearch(std::string_view search);
    ~TextSearch();
    TextSearch(const TextSearch&) = delete;
    TextSearch& operator=(const TextSearch&) = delete;

    // As localizedStandardContains(text, search).
    [[nodiscard]] bool foundIn(std::string_view text);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// Whether `text` contains `search`, ignoring case and diacritics, by the rules of the user's
// locale. An empty search is contained in nothing.
[[nodiscard]] bool localizedStandardContains(std::string_view text, std::string_view search);

// The first character (grapheme) of the text, upper-cased; empty for empty text.
[[nodiscard]] std::string firstCharacterUppercased(std::string_view text);

}  // namespace zentoka::autofill_ext

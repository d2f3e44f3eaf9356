// The panel's search: the locale's collation at primary strength, with its shortcut for plain
// ASCII under the root rules giving the same answers.
#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "ZentokaAutoFill/text_search.hpp"

using namespace zentoka::autofill_ext;

namespace {

// Sets the default locale for one test and puts the earlier one back.
class InLocale {
public:
    explicit InLocale(const char* name) : before_(icu::Locale::getDefault()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(name), status);
    }
    ~InLocale() {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(before_, status);
    }

private:
    icu::Locale before_;
};

}  // namespace

TEST(TextSearch, MatchesAsTheCollatorDoes) {
    struct Case {
        const char* locale;
        const char* text;
        const char* search;
        bool found;
    };
    const Case cases[] = {
        // Plain ASCII under the root rules: case ignored, every other character kept apart.
        {"en_US", "GitHub Enterprise", "hub ent", true},
        {"en_US", "user-name", "USER-N", true},
        {"en_US", "user-name", "user_name", false},
        {"en_US", "a.b", "a b", false},
        {"en_US", "Example", "Examples", false},
        // Beyond ASCII on either side: through the collator, accents ignored.
        {"en_US", "Ärzte Verband", "arzte", true},
        {"en_US", "Arzte", "ärz", true},
        {"en_US", "Straße", "STRASSE", true},
        // A tailored locale never takes the shortcut: in Turkish "i" and "I" are other letters.
        {"tr_TR", "ISTANBUL", "is", false},
        {"tr_TR", "İSTANBUL", "is", true},
        {"da_DK", "Aarhus", "a", false},  // "aa" is one letter there, after "z"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + ": \"" + c.search + "\" in \"" + c.text + "\"");
        InLocale locale(c.locale);
        EXPECT_EQ(localizedStandardContains(c.text, c.search), c.found);
        TextSearch search(c.search);
        EXPECT_EQ(search.foundIn(c.text), c.found);
        EXPECT_EQ(search.foundIn(c.text), c.found);  // the searcher is used again
    }
}

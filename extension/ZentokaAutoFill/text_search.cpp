#include "text_search.hpp"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stsearch.h>
#include <unicode/unistr.h>

#include <memory>
#include <string_view>

#include "ZentokaOTP/unicode_text.hpp"

namespace zentoka::autofill_ext {

bool localizedStandardContains(std::string_view text, std::string_view search) {
    if (search.empty() || text.empty()) return false;
    const icu::UnicodeString haystack = icu::UnicodeString::fromUTF8(otp_ext::text::sanitizeUTF8(text));
    const icu::UnicodeString needle = icu::UnicodeString::fromUTF8(otp_ext::text::sanitizeUTF8(search));
    UErrorCode status = U_ZERO_ERROR;
    // The "C" locale maps to en_US_POSIX, whose collation orders capitals apart from small
    // letters; it stands for "no language chosen", so the root rules apply.
    icu::Locale locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status) || !collator) {
        // Without collation data, fall back to case-insensitive containment.
        return icu::UnicodeString(haystack).toLower().indexOf(icu::UnicodeString(needle).toLower()) >= 0;
    }
    // Primary strength: base letters only, so case and accents do not matter.
    collator->setStrength(icu::Collator::PRIMARY);
    auto* rules = dynamic_cast<icu::RuleBasedCollator*>(collator.get());
    if (rules == nullptr)
        return icu::UnicodeString(haystack).toLower().indexOf(icu::UnicodeString(needle).toLower()) >= 0;
    icu::StringSearch searcher(needle, haystack, rules, nullptr, status);
    if (U_FAILURE(status)) return false;
    const int32_t position = searcher.first(status);
    return U_SUCCESS(status) && position != USEARCH_DONE;
}

std::string firstCharacterUppercased(std::string_view text) {
    if (text.empty()) return {};
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(otp_ext::text::sanitizeUTF8(text));
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getDefault(), status));
    int32_t end = 1;
    if (U_SUCCESS(status) && characters) {
        characters->setText(u);
        end = characters->following(0);
        if (end == icu::BreakIterator::DONE) end = u.length();
    } else {
        end = u.moveIndex32(0, 1);
    }
    icu::UnicodeString first(u, 0, end);
    first.toUpper(icu::Locale::getRoot());
    std::string out;
    first.toUTF8String(out);
    return out;
}

}  // namespace zentoka::autofill_ext

#include "text_search.hpp"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/stsearch.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "ZentokaOTP/unicode_text.hpp"

namespace zentoka::autofill_ext {

namespace {

// The locale's collator and character breaks, made once per thread and locale: making them is
// far dearer than one comparison, and the panel compares every entry on every redraw.
struct LocaleTools {
    std::string name;
    std::unique_ptr<icu::Collator> collator;  // primary strength; null without collation data
    std::unique_ptr<icu::BreakIterator> characters;
};

LocaleTools& toolsForDefaultLocale() {
    thread_local LocaleTools tools;
    const icu::Locale current = icu::Locale::getDefault();
    if (tools.name == current.getName() && !tools.name.empty()) return tools;
    tools = LocaleTools{current.getName(), nullptr, nullptr};
    // The "C" locale maps to en_US_POSIX, whose collation orders capitals apart from small
    // letters; it stands for "no language chosen", so the root rules apply.
    icu::Locale locale = current;
    if (std::string_view(locale.getName()) == "en_US_POSIX") locale = icu::Locale::getRoot();
    UErrorCode status = U_ZERO_ERROR;
    tools.collator.reset(icu::Collator::createInstance(locale, status));
    if (U_FAILURE(status)) tools.collator.reset();
    // Primary strength: base letters only, so case and accents do not matter.
    if (tools.collator) tools.collator->setStrength(icu::Collator::PRIMARY);
    status = U_ZERO_ERROR;
    tools.characters.reset(icu::BreakIterator::createCharacterInstance(current, status));
    if (U_FAILURE(status)) tools.characters.reset();
    return tools;
}

}  // namespace

namespace {

bool printableAscii(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= 0x20 && c <= 0x7e; });
}

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

struct TextSearch::State {
    // Set when the locale's rules are the root ones and the search is printable ASCII: then a
    // match of a printable ASCII text is a match ignoring the case of its letters (each such
    // character is one collation element of its own, its letters' primary weights ignore case,
    // and no two others share one), found without ICU. A tailored locale (Turkish dotless i,
    // Czech "ch", Danish "aa") always goes through the collator.
    std::string asciiNeedle;  // lower-cased
    bool ascii = false;
    icu::UnicodeString needle;
    icu::UnicodeString lowerNeedle;  // without collation data
    std::unique_ptr<icu::StringSearch> searcher;
    bool usable = false;
};

TextSearch::TextSearch(std::string_view search) : state_(std::make_unique<State>()) {
    if (search.empty()) return;
    state_->needle = icu::UnicodeString::fromUTF8(otp_ext::text::sanitizeUTF8(search));
    state_->usable = true;
    auto* rules = dynamic_cast<icu::RuleBasedCollator*>(toolsForDefaultLocale().collator.get());
    if (printableAscii(search) && (rules == nullptr || rules->getRules().isEmpty())) {
        state_->ascii = true;
        state_->asciiNeedle.resize(search.size());
        std::ranges::transform(search, state_->asciiNeedle.begin(), asciiLower);
    }
    if (rules == nullptr) {
        state_->lowerNeedle = icu::UnicodeString(state_->needle).toLower();
        return;
    }
    // The searcher keeps the pattern's collation elements; each text is only set into it.
    UErrorCode status = U_ZERO_ERROR;
    state_->searcher =
        std::make_unique<icu::StringSearch>(state_->needle, icu::UnicodeString(u" "), rules, nullptr, status);
    if (U_FAILURE(status)) state_->usable = false;
}

TextSearch::~TextSearch() = default;

bool TextSearch::foundIn(std::string_view text) {
    if (!state_->usable || text.empty()) return false;
    if (state_->ascii && printableAscii(text)) {
        const auto found =
            std::ranges::search(text, state_->asciiNeedle, [](char a, char b) { return asciiLower(a) == b; });
        return !found.empty();
    }
    const icu::UnicodeString haystack = icu::UnicodeString::fromUTF8(otp_ext::text::sanitizeUTF8(text));
    if (!state_->searcher) {
        // Without collation data, fall back to case-insensitive containment.
        return icu::UnicodeString(haystack).toLower().indexOf(state_->lowerNeedle) >= 0;
    }
    UErrorCode status = U_ZERO_ERROR;
    state_->searcher->setText(haystack, status);
    if (U_FAILURE(status)) return false;
    const int32_t position = state_->searcher->first(status);
    return U_SUCCESS(status) && position != USEARCH_DONE;
}

bool localizedStandardContains(std::string_view text, std::string_view search) {
    return TextSearch(search).foundIn(text);
}

std::string firstCharacterUppercased(std::string_view text) {
    if (text.empty()) return {};
    // The first character is all that is needed: a prefix long enough for any real grapheme
    // cluster, cut at a code point boundary, spares converting a long title whole.
    constexpr std::size_t kPrefixBytes = 64;
    std::string_view prefix = text;
    if (prefix.size() > kPrefixBytes) {
        std::size_t cut = kPrefixBytes;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        prefix = text.substr(0, cut);
    }
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(otp_ext::text::sanitizeUTF8(prefix));
    int32_t end = 1;
    if (icu::BreakIterator* characters = toolsForDefaultLocale().characters.get()) {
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

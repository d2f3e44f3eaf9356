/*
 * Checks, repairs, trims and compares UTF-8 text with ICU. The loops decode one code point at a
 * time, and ICU marks an ill-formed sequence with a negative value. Both case functions sanitise
 * first, so differing invalid bytes can compare equal once replaced.
 */
#include "unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace zentoka::otp_ext::text {

bool isValidUTF8(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        // Moves i past the sequence even when it is ill-formed; empty text passes as valid.
        U8_NEXT(p, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

std::string sanitizeUTF8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        U8_NEXT(p, i, length, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out;
}

std::string trimWhitespaceAndNewlines(std::string_view s) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
    const auto length = static_cast<std::int32_t>(s.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c = 0;
        U8_NEXT(p, next, length, c);
        // Ill-formed bytes end the trimming and are kept.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    // The bound at begin stops text made only of white space from being trimmed twice; it yields
    // an empty string.
    while (end > begin) {
        std::int32_t previous = end;
        UChar32 c = 0;
        U8_PREV(p, 0, previous, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = previous;
    }
    return std::string(s.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

std::string trimSpacesAndTabs(std::string_view s) {
    const auto begin = s.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    const auto end = s.find_last_not_of(" \t");
    return std::string(s.substr(begin, end - begin + 1));
}

std::string lowercased(std::string_view s) {
    const std::string clean = sanitizeUTF8(s);
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(clean);
    // The root locale keeps the result independent of the device language: "I" becomes "i" even
    // under Turkish settings.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    icu::UnicodeString ua = icu::UnicodeString::fromUTF8(sanitizeUTF8(a));
    icu::UnicodeString ub = icu::UnicodeString::fromUTF8(sanitizeUTF8(b));
    // Default folding may change the length, so "straße" equals "STRASSE".
    return ua.caseCompare(ub, U_FOLD_CASE_DEFAULT) == 0;
}

}  // namespace zentoka::otp_ext::text

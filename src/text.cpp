/*
 * Trims, changes case and repairs UTF-8 text held in byte strings. Trimming and repair step
 * through code points with ICU macros, while the case functions work byte by byte and leave
 * non-ASCII bytes alone, so multi-byte characters survive.
 */
#include "text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace zentoka::text {

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

namespace {

// Decodes the code point at byte offset i; negative for an invalid sequence.
UChar32 next_code_point(std::string_view s, int32_t& i) {
    UChar32 c = 0;
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    // Advances i past the sequence, valid or not, so loops that call this always move forward.
    U8_NEXT(p, i, static_cast<int32_t>(s.size()), c);
    return c;
}

}  // namespace

std::string trim(std::string_view s) {
    int32_t begin = 0;
    const auto n = static_cast<int32_t>(s.size());
    while (begin < n) {
        int32_t i = begin;
        UChar32 c = next_code_point(s, i);
        // An invalid sequence ends the trimming like any visible character. begin moves only after
        // white space is confirmed.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = i;
    }
    int32_t end = n;
    while (end > begin) {
        int32_t i = end;
        UChar32 c = 0;
        // Steps backwards but not below begin, so text made up of white space ends as an empty
        // range.
        U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), begin, i, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = i;
    }
    return std::string(s.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(), [](char c) {
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    });
    return out;
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string sanitize_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    int32_t i = 0;
    const auto n = static_cast<int32_t>(s.size());
    while (i < n) {
        const int32_t start = i;
        UChar32 c = next_code_point(s, i);
        if (c < 0) {
            // These three bytes are U+FFFD in UTF-8, so the result can outgrow the reserved size.
            out += "\xEF\xBF\xBD";
        } else {
            out.append(s.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        }
    }
    return out;
}

}  // namespace zentoka::text

/*
 * Maps the letter case of UTF-8 text, with one shared routine behind both directions. Pure ASCII
 * goes to a plain byte mapper; other text is first cleaned of invalid sequences and then handed to
 * ICU, into a buffer sized by estimate and retried once at the exact length. An ICU failure yields
 * the cleaned text with its case unchanged, so callers get no error signal.
 */
#include "unicode.hpp"

#include <unicode/ucasemap.h>

#include <memory>

#include "text.hpp"

namespace zentoka::unicode {

namespace {

using Mapper = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

std::string map_case(std::string_view text, Mapper mapper, std::string (*ascii)(std::string_view)) {
    // ASCII-only text is the common case and needs no ICU round trip.
    bool is_ascii = true;
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            is_ascii = false;
            break;
        }
    }
    if (is_ascii) return ascii(text);

    const std::string source = text::sanitize_utf8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status), &ucasemap_close);
    if (U_FAILURE(status)) return source;
    // Full case mapping grows UTF-8 text by at most a factor of three.
    std::string out(source.size() * 3 + 4, '\0');
    status = U_ZERO_ERROR;
    int32_t length = mapper(map.get(), out.data(), static_cast<int32_t>(out.size()), source.data(),
                            static_cast<int32_t>(source.size()), &status);
    // On overflow ICU still reports the full length needed, so one retry fits. The missing
    // terminator is then a warning, not a failure; status is reset because ICU returns at once on
    // an old error.
    if (status == U_BUFFER_OVERFLOW_ERROR && length > 0) {
        out.assign(static_cast<std::size_t>(length), '\0');
        status = U_ZERO_ERROR;
        length = mapper(map.get(), out.data(), static_cast<int32_t>(out.size()), source.data(),
                        static_cast<int32_t>(source.size()), &status);
    }
    if (U_FAILURE(status) || length < 0) return source;
    out.resize(static_cast<std::size_t>(length));
    return out;
}

}  // namespace

std::string lower(std::string_view text) { return map_case(text, &ucasemap_utf8ToLower, &text::ascii_lower); }

std::string upper(std::string_view text) { return map_case(text, &ucasemap_utf8ToUpper, &text::ascii_upper); }

}  // namespace zentoka::unicode

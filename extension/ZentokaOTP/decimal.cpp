/*
 * Reads a sign and a 64-bit magnitude first, then fits that pair into the signed or unsigned range
 * the caller wants, giving nullopt when it does not fit.
 */
#include "decimal.hpp"

namespace zentoka::otp_ext::decimal {
namespace {

struct Magnitude {
    bool negative;
    std::uint64_t value;
};

std::optional<Magnitude> read(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the value cannot wrap: after 1844674407370955161 a digit 5
        // is accepted and a 6 refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return Magnitude{negative, value};
}

}  // namespace

std::optional<std::int64_t> parseSigned(std::string_view text) {
    auto m = read(text);
    if (!m) return std::nullopt;
    if (m->negative) {
        if (m->value > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
        // Unsigned subtraction wraps, so a magnitude of 2^63 becomes INT64_MIN without negating a
        // signed value that has no positive counterpart.
        return static_cast<std::int64_t>(0 - m->value);
    }
    if (m->value > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(m->value);
}

std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
    auto m = read(text);
    if (!m || (m->negative && m->value != 0)) return std::nullopt;
    return m->value;
}

}  // namespace zentoka::otp_ext::decimal

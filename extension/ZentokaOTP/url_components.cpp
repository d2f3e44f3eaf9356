/*
 * Splits an address into components that stay percent-encoded, and converts between encoded and
 * plain text. The parser cuts pieces off a shrinking view: scheme, fragment, query, authority, and
 * what is left is the path. Most pieces go through one checker, which rejects disallowed
 * characters or, on request, escapes them. Decoding waits until the accessors are called, after
 * the separators have been found, so an escaped separator does not split anything.
 */
#include "url_components.hpp"

#include <cstdint>

#include "unicode_text.hpp"

namespace zentoka::otp_ext::url {
namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelim(char c) {
    switch (c) {
        case '!':
        case '$':
        case '&':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '+':
        case ',':
        case ';':
        case '=':
            return true;
        default:
            return false;
    }
}

enum class Part { userinfo, host, path, query };

// Neither "%" nor "#" is allowed in any part; callers deal with "%" themselves.
bool allowed(char c, Part part) {
    if (isUnreserved(c) || isSubDelim(c)) return true;
    switch (part) {
        case Part::userinfo:
            return c == ':';
        case Part::host:
            return false;
        case Part::path:
            return c == ':' || c == '@' || c == '/';
        case Part::query:
            return c == ':' || c == '@' || c == '/' || c == '?';
    }
    return false;
}

// The byte is taken as unsigned so that the shift gives an index from 0 to 15 even for bytes above
// 0x7F: 0xC3 becomes "%C3".
void appendEscape(std::string& out, unsigned char c) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0x0f];
}

// Checks (or, when encoding, repairs) one component; none when it stays invalid.
std::optional<std::string> check(std::string_view text, Part part, bool encode) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // A complete escape is copied unchanged, so encoding does not escape it a second time.
            if (i + 2 < text.size() && isHex(text[i + 1]) && isHex(text[i + 2])) {
                out.append(text.substr(i, 3));
                i += 2;
                continue;
            }
            if (!encode) return std::nullopt;
            // A stray "%" becomes "%25", which turns "50%" into "50%25".
            appendEscape(out, '%');
            continue;
        }
        if (allowed(c, part)) {
            out += c;
            continue;
        }
        if (!encode) return std::nullopt;
        // Works byte by byte, so a character of two UTF-8 bytes becomes two escapes.
        appendEscape(out, static_cast<unsigned char>(c));
    }
    return out;
}

// Expects a character that isHex accepts; anything else would give a meaningless number.
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

}  // namespace

std::optional<URLComponents> parse(std::string_view text, bool encode) {
    URLComponents out;
    std::string_view rest = text;

    // A scheme is letters, digits, "+", "-", "." after a first letter, ended by ":".
    if (!rest.empty() && isAlpha(rest[0])) {
        std::size_t i = 1;
        while (i < rest.size() &&
               (isAlpha(rest[i]) || isDigit(rest[i]) || rest[i] == '+' || rest[i] == '-' || rest[i] == '.')) {
            ++i;
        }
        // Without the colon nothing is removed, and the letters read so far remain part of the
        // path, as in "abc/def".
        if (i < rest.size() && rest[i] == ':') {
            out.scheme = std::string(rest.substr(0, i));
            rest.remove_prefix(i + 1);
        }
    }

    // The fragment goes first because it may itself contain "?": in "a#b?c" the query is absent
    // and the fragment is "b?c".
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        auto fragment = check(rest.substr(hash + 1), Part::query, encode);
        if (!fragment) return std::nullopt;
        out.percentEncodedFragment = std::move(*fragment);
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        auto query = check(rest.substr(question + 1), Part::query, encode);
        if (!query) return std::nullopt;
        out.percentEncodedQuery = std::move(*query);
        rest = rest.substr(0, question);
    }

    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const std::size_t slash = rest.find('/');
        // Without a slash the whole rest is the authority and the path becomes empty.
        std::string_view authority = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
        // User information is checked but not stored. The last "@" ends it, so with encoding on,
        // earlier ones count as part of it; strict reading rejects them.
        if (auto at = authority.rfind('@'); at != std::string_view::npos) {
            if (!check(authority.substr(0, at), Part::userinfo, encode)) return std::nullopt;
            authority.remove_prefix(at + 1);
        }
        std::string_view host = authority;
        std::optional<std::string_view> port;
        // Colons belong to the address inside brackets, so the port is looked for only after "]":
        // "[::1]:80" gives host "::1", without brackets, and port "80". Invalid characters in here
        // fail even when encoding is on.
        if (authority.starts_with('[')) {
            const std::size_t close = authority.find(']');
            if (close == std::string_view::npos) return std::nullopt;
            host = authority.substr(1, close - 1);
            for (char c : host) {
                if (!isHex(c) && c != ':' && c != '.') return std::nullopt;
            }
            std::string_view after = authority.substr(close + 1);
            if (!after.empty()) {
                if (after[0] != ':') return std::nullopt;
                port = after.substr(1);
            }
            out.percentEncodedHost = std::string(host);
        } else {
            // The first colon starts the port, so "a:1:2" has the port "1:2" and fails the digit
            // check below.
            if (auto colon = authority.find(':'); colon != std::string_view::npos) {
                host = authority.substr(0, colon);
                port = authority.substr(colon + 1);
            }
            auto checked = check(host, Part::host, encode);
            if (!checked) return std::nullopt;
            out.percentEncodedHost = std::move(*checked);
        }
        if (port) {
            for (char c : *port) {
                if (!isDigit(c)) return std::nullopt;
            }
            // A colon with nothing after it is accepted and leaves the port unset.
            if (!port->empty()) out.port = std::string(*port);
        }
    }

    auto path = check(rest, Part::path, encode);
    if (!path) return std::nullopt;
    out.percentEncodedPath = std::move(*path);
    return out;
}

std::optional<std::string> removingPercentEncoding(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape needs two more characters, so "%4" at the end fails.
        if (i + 2 >= text.size()) return std::nullopt;
        if (!isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
        out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
        i += 2;
    }
    // Checked on the whole result because one character may span several escapes: "%C3%A9" is
    // valid only once both bytes are joined.
    if (!text::isValidUTF8(out)) return std::nullopt;
    return out;
}

std::string addingPercentEncoding(std::string_view text, Component component) {
    std::string out;
    for (char c : text) {
        bool keep = false;
        if (component == Component::path) {
            // Everything a path segment may hold, and "/" so a label keeps its slashes.
            keep = allowed(c, Part::path);
        } else {
            // Query values must not carry the item separators "&" and "=", nor "+", which
            // other readers take for a space.
            keep = allowed(c, Part::query) && c != '&' && c != '=' && c != '+';
        }
        // A "%" in the input is not kept and becomes "%25", so text that looks like an escape
        // comes back unchanged after one decoding.
        if (keep) {
            out += c;
        } else {
            appendEscape(out, static_cast<unsigned char>(c));
        }
    }
    return out;
}

std::vector<std::pair<std::string, std::optional<std::string>>> URLComponents::queryItems() const {
    std::vector<std::pair<std::string, std::optional<std::string>>> items;
    // An absent query gives no items, while an empty one, from a bare "?", gives a single item
    // with an empty name and no value.
    if (!percentEncodedQuery) return items;
    auto decode = [](std::string_view part) {
        auto decoded = removingPercentEncoding(part);
        return decoded ? std::move(*decoded) : std::string(part);
    };
    std::string_view rest = *percentEncodedQuery;
    while (true) {
        const std::size_t amp = rest.find('&');
        std::string_view item = rest.substr(0, amp);
        // Later "=" signs stay in the value: "k=a=b" gives "a=b". A "+" is not turned into a
        // space.
        if (auto eq = item.find('='); eq != std::string_view::npos) {
            items.emplace_back(decode(item.substr(0, eq)), decode(item.substr(eq + 1)));
        } else {
            items.emplace_back(decode(item), std::nullopt);
        }
        if (amp == std::string_view::npos) break;
        rest.remove_prefix(amp + 1);
    }
    return items;
}

std::string URLComponents::path() const {
    // An escaped "%2F" becomes an ordinary "/", so the result no longer shows which slashes
    // separated segments.
    auto decoded = removingPercentEncoding(percentEncodedPath);
    return decoded ? std::move(*decoded) : percentEncodedPath;
}

}  // namespace zentoka::otp_ext::url

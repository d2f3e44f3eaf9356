#pragma once
// An RFC 3986 reader of web addresses, split into components the way the link readers need.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentoka::otp_ext::url {

struct URLComponents {
    std::optional<std::string> scheme;  // as written
    // Present exactly when the address has an authority ("//"); may then be empty.
    std::optional<std::string> percentEncodedHost;
    std::optional<std::string> port;
    std::string percentEncodedPath;
    std::optional<std::string> percentEncodedQuery;
    std::optional<std::string> percentEncodedFragment;

    // The query split at "&" and then at the first "="; names and values percent-decoded (a part
    // that does not decode stays as written); an item without "=" has no value.
    [[nodiscard]] std::vector<std::pair<std::string, std::optional<std::string>>> queryItems() const;
    // The path percent-decoded, or as written when it does not decode.
    [[nodiscard]] std::string path() const;
};

// Strict reading: any character RFC 3986 does not allow where it stands makes the text unreadable.
// With encodeInvalidCharacters, such characters are percent-encoded instead (a port that is not
// a number still makes the text unreadable).
[[nodiscard]] std::optional<URLComponents> parse(std::string_view text, bool encodeInvalidCharacters = false);

// Decodes every "%XX"; none when an escape is malformed or the result is not valid UTF-8.
[[nodiscard]] std::optional<std::string> removingPercentEncoding(std::string_view text);

enum class Component { path, queryValue };
// Percent-encodes what the component may not hold as it is.
[[nodiscard]] std::string addingPercentEncoding(std::string_view text, Component component);

}  // namespace zentoka::otp_ext::url

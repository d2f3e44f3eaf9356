#pragma once
// The strict JSON reader for everything the pages send: a repeated member name is refused at
// any depth instead of letting the last one win silently.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zentoka::json {

// Deeper nesting than this is refused; no argument of ours comes near it, and deep values
// would otherwise cost recursion further on.
inline constexpr std::size_t MAX_DEPTH = 256;

// Parses one JSON text. Fails on a syntax error, invalid UTF-8, a repeated member name in any
// object or nesting beyond MAX_DEPTH. The message gives the byte position but never quotes the
// input, which may hold a secret.
[[nodiscard]] std::expected<nlohmann::json, std::string> parse(std::string_view text);

}  // namespace zentoka::json

#pragma once
// Serving the embedded page files: look-up by request path, brotli decoding, content types.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "shell/shell.hpp"

namespace zentoka::shell::assets {

enum class Error { NotFound, Corrupt };
[[nodiscard]] std::string_view text(Error error);

// The asset for a request path; "/" (and "") is the document "/index.html".
[[nodiscard]] const Asset* find(std::span<const Asset> table, std::string_view path);

// The decompressed bytes of one brotli stream. Refuses truncated or trailing data.
[[nodiscard]] std::expected<std::string, Error> decompress(std::span<const std::uint8_t> brotli);

// The Content-Type header for a path, by its extension; unknown ones are octet streams.
[[nodiscard]] std::string_view content_type(std::string_view path);

// Whether a path is a page document, which carries the content security policy.
[[nodiscard]] bool is_document(std::string_view path);

}  // namespace zentoka::shell::assets

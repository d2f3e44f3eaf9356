#pragma once
// What the import readers share among their source files, and nothing else needs.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "importer.hpp"

namespace zentoka::importer {

// ASCII letters compared without case, without allocating.
[[nodiscard]] bool equals_ascii_ci(std::string_view a, std::string_view b);
[[nodiscard]] bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);

namespace detail {

// Nesting deeper than this is not read as JSON, which keeps every walk over the value shallow.
inline constexpr int max_json_depth = 128;

// The memory a JSON text may take once parsed: a small multiple of the text, with room for
// small files. A text past it is refused as too large.
[[nodiscard]] constexpr std::uint64_t json_budget(std::size_t text_bytes) {
    return 8 * static_cast<std::uint64_t>(text_bytes) + 16 * 1024 * 1024;
}

// The JSON readers' answer when the text parses as a JSON array or object; nothing otherwise.
[[nodiscard]] std::optional<std::expected<ImportResult, ImportError>> read_json_text(
    std::string_view text, std::optional<std::string_view> password, const Limits& limits);

}  // namespace detail
}  // namespace zentoka::importer

#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zentoka::autofill_ext {

// The whole content of a regular file; none when it is missing, not a regular file or unreadable.
[[nodiscard]] std::optional<std::string> readWholeFile(const std::filesystem::path& file);

}  // namespace zentoka::autofill_ext

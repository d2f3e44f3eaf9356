#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace zentoka::autofill_ext {

enum class Links : bool { refuse, follow };

// The whole content of a regular file of at most `maxBytes` bytes; none when it is missing,
// larger, unreadable or not a regular file. Opening never waits: a FIFO or a device at the path
// is refused, not opened for reading. With Links::refuse a symbolic link at the path is refused
// too.
[[nodiscard]] std::optional<std::string> readRegularFile(const std::filesystem::path& file,
                                                         std::size_t maxBytes, Links links);

}  // namespace zentoka::autofill_ext

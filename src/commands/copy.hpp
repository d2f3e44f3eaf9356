#pragma once
// Copying a code to the pasteboard and clearing it again after a while.

#include <chrono>
#include <cstdint>
#include <optional>

#include "commands/common.hpp"

namespace zentoka {
class Core;
class Host;
}  // namespace zentoka

namespace zentoka::commands {

// How long a copied code stays: `clipboard_seconds` (at least 5), or 5 s after a time-based
// code with `remaining_ms` left expires when that is sooner.
[[nodiscard]] std::chrono::milliseconds clearing_delay(std::int64_t clipboard_seconds,
                                                       std::optional<std::uint64_t> remaining_ms);

// The clearing of one copy: clears the pasteboard only while `generation` is still the latest
// copy and nobody has written to the pasteboard since.
void clear_copy(Core& core, std::uint64_t generation);

// copy_code {"id"}: puts the account's current code on the pasteboard; answers null.
[[nodiscard]] Outcome copy_code(Call& call);

}  // namespace zentoka::commands

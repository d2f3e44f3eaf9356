#pragma once
// Adding, renaming, reordering and deleting groups.

#include <expected>
#include <string>
#include <string_view>

#include "commands/common.hpp"

namespace zentoka {
class Core;
class Host;
}  // namespace zentoka

namespace zentoka::commands {

// The whole of `update_group`, lock guard included: nothing, or "locked", "missingName" or
// "storage". A colour outside the palette is stored as "blue".
[[nodiscard]] std::expected<void, std::string> update_group(Core& core, std::string_view id,
                                                            std::string_view name, std::string_view color,
                                                            Host& host);

// Command bodies (arguments decoded and lock guard passed by the dispatcher).
[[nodiscard]] Outcome add_group(Call& call);
[[nodiscard]] Outcome update_group(Call& call);
[[nodiscard]] Outcome delete_group(Call& call);
[[nodiscard]] Outcome reorder_groups(Call& call);

}  // namespace zentoka::commands

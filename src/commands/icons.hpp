#pragma once
// Account icons: a user's picture or a symbol tile, stored as a PNG data URL.

#include "commands/common.hpp"

namespace zentoka::commands {

// raw body: the picture; header "x-account-id". Stores its centred square as the icon.
[[nodiscard]] Outcome set_icon(Call& call);
// id: removes the icon.
[[nodiscard]] Outcome clear_icon(Call& call);
// color: the 40 symbol tiles in that colour, as {"symbol","url"} in table order.
[[nodiscard]] Outcome symbol_icons(Call& call);
// id, symbol, color: stores that symbol tile as the icon.
[[nodiscard]] Outcome set_symbol_icon(Call& call);

}  // namespace zentoka::commands

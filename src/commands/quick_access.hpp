#pragma once
// The quick-access commands: hide_quick, open_main, set_quick_shortcut, pause_quick_shortcut.

#include "commands/common.hpp"

namespace zentoka::commands {

[[nodiscard]] Outcome hide_quick(Call& call);
[[nodiscard]] Outcome open_main(Call& call);
[[nodiscard]] Outcome set_quick_shortcut(Call& call);
[[nodiscard]] Outcome pause_quick_shortcut(Call& call);

}  // namespace zentoka::commands

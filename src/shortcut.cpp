#include "shortcut.hpp"

namespace zentoka {

bool QuickShortcut::ok() { return lock()->ok; }

std::string QuickShortcut::text() { return lock()->hotkey.text; }

namespace shortcut {

// The hot-key plug-in is not part of the shell yet: nothing is registered, so the status
// keeps the default key with `ok` false and the pages say the key is not active.
void register_at_start(Core& /*core*/, Host& /*host*/) {}

}  // namespace shortcut
}  // namespace zentoka

#pragma once
// The auto-lock thread: locks the app once it has been left for the chosen delay.

#include <expected>
#include <memory>
#include <string>

namespace zentoka {

class Core;
class Host;

// Starts the auto-lock thread, which runs for the life of the process.
[[nodiscard]] std::expected<void, std::string> start_auto_lock(std::shared_ptr<Core> core, Host& host);
}  // namespace zentoka

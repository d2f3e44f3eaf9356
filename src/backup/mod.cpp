#include "backup/mod.hpp"

#include "core.hpp"

namespace zentoka::backup {

std::expected<void, std::string> ensure_unlocked(Core& core) {
    if (core.is_locked()) return std::unexpected(std::string("locked"));
    return {};
}

// Until the backup can be set up there is never anything to upload or to pull, so both
// requests are answered by doing nothing.
void schedule_after(Core& /*core*/, Host& /*host*/, std::uint64_t /*delay_secs*/) {}

void pull(Core& /*core*/, Host& /*host*/) {}

}  // namespace zentoka::backup

#include "commands/common.hpp"

#include "autofill.hpp"
#include "backup/mod.hpp"
#include "core.hpp"
#include "host.hpp"

namespace zentoka::commands {

std::string db(const DbError& /*error*/) { return "storage"; }

std::expected<std::vector<std::uint8_t>, std::string> raw_bytes(const Request& request) {
    if (request.content_type != "application/octet-stream") return std::unexpected(std::string("badRequest"));
    return std::vector<std::uint8_t>(request.body.begin(), request.body.end());
}

void changed(Core& core, Host& host) {
    autofill::publish(core);
    host.emit("vault-changed", "null");
    backup::schedule_after(core, host, 3);
}

}  // namespace zentoka::commands

#pragma once
// The two commands behind the device-owner prompt that touch the most sensitive data: showing
// one account's setup key, and erasing the whole vault of this computer.

#include "commands/common.hpp"

namespace zentoka::commands {

// reveal_secret {"id"}: {"key","uri"}, or "locked", "authCancelled", "authFailed", "storage",
// "notFound", "missingKey".
[[nodiscard]] Outcome reveal_secret(Call& call);
// delete_everything: null, or "locked", "authCancelled", "authFailed", "storage", "keychain".
[[nodiscard]] Outcome delete_everything(Call& call);

}  // namespace zentoka::commands

#pragma once
// The device-owner prompt and the commands that lock, unlock and switch the lock.

#include <expected>
#include <string_view>

#include "commands/common.hpp"
#include "native.hpp"

namespace zentoka {
class Core;
}

namespace zentoka::commands {

// "authNotAvailable", "authCancelled" or "authFailed".
[[nodiscard]] std::string_view auth_error(AuthFailure failure);
// The failure of an answer with that text.
[[nodiscard]] std::unexpected<std::string> fail(AuthFailure failure);

// Shows the device-owner prompt with `reason` on the blocking pool and waits for it; while it
// is up, leaving the application does not start the idle clock.
[[nodiscard]] std::expected<void, AuthFailure> confirm(Core& core, std::string_view reason);

// unlock: null, or "authCancelled" / "authFailed".
[[nodiscard]] Outcome unlock(Call& call);
// finish_onboarding {"lock"}: whether the lock is on afterwards.
[[nodiscard]] Outcome finish_onboarding(Call& call);
// set_lock_enabled {"enabled"}: null.
[[nodiscard]] Outcome set_lock_enabled(Call& call);

}  // namespace zentoka::commands

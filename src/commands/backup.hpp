#pragma once
// The backup panels' commands: state, sign-in, password, unlock, upload now, sign-out, delete.

#include "commands/common.hpp"

namespace zentoka::commands {

[[nodiscard]] Outcome backup_state(Call& call);
[[nodiscard]] Outcome backup_sign_in(Call& call);
[[nodiscard]] Outcome backup_create_password(Call& call);
[[nodiscard]] Outcome backup_unlock(Call& call);
[[nodiscard]] Outcome backup_change_password(Call& call);
[[nodiscard]] Outcome backup_now(Call& call);
[[nodiscard]] Outcome backup_sign_out(Call& call);
[[nodiscard]] Outcome backup_delete(Call& call);

}  // namespace zentoka::commands

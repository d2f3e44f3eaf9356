#pragma once
// The app's state, settings and vault as the pages read them, and the lock command.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/common.hpp"
#include "store.hpp"

namespace zentoka::commands {

// The answer of `state`.
struct AppState {
    bool onboarded = false;
    bool locked = false;
    bool lock_enabled = false;
    bool can_authenticate = false;
    std::string biometry;  // "touchId" or "none"
    std::uint64_t auto_lock = 0;
    std::int64_t clipboard_seconds = 60;
    bool hide_codes = false;
    bool shortcut_ok = false;
    std::string shortcut;
    std::string version;
};
[[nodiscard]] nlohmann::ordered_json to_json(const AppState& state);

// One account as the pages see it: never the secret, only whether it is missing.
struct AccountView {
    Account account;
    bool missing_key = false;
};
[[nodiscard]] nlohmann::ordered_json to_json(const AccountView& view);

// The answer of `vault`: accounts in vault order, then groups.
struct Vault {
    std::vector<AccountView> accounts;
    std::vector<Group> groups;
};
[[nodiscard]] nlohmann::ordered_json to_json(const Vault& vault);

[[nodiscard]] Outcome state(Call& call);
[[nodiscard]] Outcome lock(Call& call);
// key, value: "autoLock", "clipboardSeconds" or "hideCodes" with one of its allowed values.
[[nodiscard]] Outcome set_setting(Call& call);
[[nodiscard]] Outcome vault(Call& call);
// The current code of every account whose secret is at hand.
[[nodiscard]] Outcome codes(Call& call);
// id: advances a counter-based account to its next code.
[[nodiscard]] Outcome next_hotp(Call& call);

}  // namespace zentoka::commands

#pragma once
// The current codes of the accounts, computed from a secret and one clock reading.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zentoka {
struct Account;
struct CodeRow;
class Secret;
}  // namespace zentoka

namespace zentoka::commands {

// A clock reading in milliseconds; 128 bits so that no reading can overflow.
__extension__ using Millis = unsigned __int128;

// One account's codes as the pages show them.
struct CodeView {
    std::string id;
    std::string code;
    std::optional<std::string> next;            // the following time step's code; none for counter-based
    std::uint32_t period = 0;                   // 0 for counter-based accounts
    std::optional<std::uint64_t> remaining_ms;  // 1 to period × 1000; none for counter-based

    friend bool operator==(const CodeView&, const CodeView&) = default;
};
// {"id","code","next","period","remainingMs"}, nulls for what a counter-based account lacks.
[[nodiscard]] nlohmann::ordered_json to_json(const CodeView& view);

// Milliseconds since the Unix epoch on the core's clock (native::imp::clock), the one the
// vault's times are read from too; 0 while it stands before the epoch.
[[nodiscard]] Millis now_ms();

// The codes of one account at the reading `now_ms`; a counter-based account's counter is not
// advanced.
[[nodiscard]] CodeView code_for(const Account& account, std::span<const std::uint8_t> secret, Millis now_ms);

// The same codes as code_for, computed with the secret's prepared key (made on first use and
// kept with the secret) and written straight onto `out` as the JSON object of to_json. Under
// the lock that guards the secret.
void write_code(std::string& out, const CodeRow& row, const Secret& secret, Millis now_ms);

}  // namespace zentoka::commands

#pragma once
// Adding, editing, reordering and deleting accounts.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "commands/common.hpp"
#include "otp.hpp"

namespace zentoka {
class Core;
}

namespace zentoka::commands {

// The page's confirmation of a held draft, with the names to store.
struct DraftChoice {
    std::string draft_id;
    std::string issuer;
    std::string account_name;
    std::optional<std::string> group_id;
};
// An object, or an array of the members in order; the error is the reader's own message.
[[nodiscard]] std::expected<DraftChoice, std::string> choice_from_json(const nlohmann::json& value);

// An account typed in by hand; the secret is already decoded from its base32 text.
struct ManualInput {
    std::string issuer;
    std::string account_name;
    // nullopt: the text was not base32.
    std::optional<Secret> secret;
    Params params;
    std::optional<std::string> group_id;
};
[[nodiscard]] std::expected<ManualInput, std::string> input_from_json(const nlohmann::json& value);

// The one way a command adds an account: checks the code parameters, inserts the row, writes
// the secret to the keychain (no row survives without it) and caches the secret. Answers the
// new id, or "unsupportedDigits", "unsupportedPeriod", "storage" or "keychain". Call it
// without holding any of Core's mutexes.
[[nodiscard]] std::expected<std::string, std::string> save_new(Core& core, const Payload& payload,
                                                               std::string_view issuer,
                                                               std::string_view account_name,
                                                               const std::optional<std::string>& group_id);

// Command bodies (arguments decoded and lock guard passed by the dispatcher).
[[nodiscard]] Outcome add_from_draft(Call& call);
[[nodiscard]] Outcome add_manual(Call& call);
[[nodiscard]] Outcome update_account(Call& call);
[[nodiscard]] Outcome delete_account(Call& call);
[[nodiscard]] Outcome reorder(Call& call);

}  // namespace zentoka::commands

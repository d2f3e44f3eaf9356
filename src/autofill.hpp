#pragma once
// The account list the AutoFill extension reads: the time-based accounts, without secrets, in
// one JSON file in the application group's container, replaced whole on every publication.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "otp.hpp"
#include "store.hpp"

namespace zentoka {

class Core;

namespace autofill {

inline constexpr std::string_view FILE_NAME = "autofill-accounts.json";
inline constexpr std::string_view APP_GROUP = "7KQ4MV2XPD.morveltazentokamac";

// One element of the list; members are written in this order.
struct Entry {
    std::string id;
    std::string issuer;
    std::string account_name;
    std::string domain;
    Algorithm algorithm;
    std::uint32_t digits = 0;
    std::uint32_t period = 0;
    bool favorite = false;

    friend bool operator==(const Entry&, const Entry&) = default;
};

// The time-based accounts, in the given (vault) order.
[[nodiscard]] std::vector<Entry> entries(std::span<const Account> accounts);
// The file's bytes: compact JSON, strings escaped as JSON requires and no further.
[[nodiscard]] std::string render(std::span<const Entry> entries);

// Reads the accounts for one publication.
using ReadAccounts = std::function<DbResult<std::vector<Account>>()>;
// One publication with the accounts `read` returns. Publications run one at a time, so the
// file left in place is always complete and made from the newest read.
void publish_with(const ReadAccounts& read);

// Rewrites the list from the vault while the shared keychain is usable; never fails to its
// caller (a failed write is one line on standard error).
void publish(Core& core);

// How many lists this process has put in place so far.
[[nodiscard]] std::uint64_t publications();

}  // namespace autofill
}  // namespace zentoka

#pragma once
// Account secrets and the backup's two items in the keychain: the shared keychain when this
// run may use it (the AutoFill extension reads it), the login keychain otherwise, and the
// one-time move of secrets that an earlier installation left in the login keychain.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/keychain.hpp"
#include "secret.hpp"

namespace zentoka::keychain {

using Status = platform::keychain::Status;
using Query = platform::keychain::Query;

// UTF-8, 33 and 24 bytes: the em dash is U+2014.
inline constexpr std::string_view SERVICE = "Zentoka (Mac) \u2014 two-factor keys";
inline constexpr std::string_view BACKUP_SERVICE = "Zentoka (Mac) \u2014 backup";
inline constexpr std::string_view ACCESS_GROUP = "7KQ4MV2XPD.morveltazentokamac";
// Only ever read, as the probe; never written.
inline constexpr std::string_view PROBE_ACCOUNT = "availability-check";

// The message of a failing status; callers answer their own codes and never show it.
[[nodiscard]] std::string_view message(Status status);

// Replaces the keychain (tests, the test host) and forgets the probe's answer. The real
// Secret Service is used until this is called.
void use_backend(std::shared_ptr<platform::keychain::Backend> backend);

namespace imp {

// An account secret by account id; a login-only secret is moved into the shared keychain.
[[nodiscard]] std::expected<Secret, Status> load(std::string_view id);
// Every account secret of the keychain this run uses, read in one exchange, by account id;
// nothing when the keychain cannot answer that way or the read fails (read one by one then).
// No login copy is looked for: a secret missing here is read with load().
[[nodiscard]] std::optional<std::map<std::string, Secret>> load_every();
// Adds, or updates in place, an account secret.
[[nodiscard]] std::expected<void, Status> save(std::string_view id, std::span<const std::uint8_t> secret);
// Adds the secret of a new account, whose id is fresh: no item can exist under it, nor a login
// copy from an earlier installation, so neither is looked for.
[[nodiscard]] std::expected<void, Status> save_new(std::string_view id, std::span<const std::uint8_t> secret);
// Deletes an account secret; deleting one that does not exist succeeds. (`delete` in the
// design; a C++ keyword.)
[[nodiscard]] std::expected<void, Status> remove(std::string_view id);

// Deletes an account secret from both keychains, in any collection; answers whether there was
// one to delete. Only a definite answer of both keychains is a success.
[[nodiscard]] std::expected<bool, Status> remove_everywhere(std::string_view id);
// Deletes every account secret, whatever its account id, from both keychains; the backup's
// items stay.
[[nodiscard]] std::expected<void, Status> remove_every();

// A backup item's bytes, or nothing on any failure.
[[nodiscard]] std::optional<Secret> load_item(std::string_view account);
[[nodiscard]] std::expected<void, Status> save_item(std::string_view account,
                                                    std::span<const std::uint8_t> bytes);
// The status of the delete; callers ignore it.
Status delete_item(std::string_view account);

// The shared-keychain query of an item.
[[nodiscard]] Query shared_in(std::string_view service, std::string_view account);
// Whether this run may use the shared keychain; the probe runs once, on first use.
[[nodiscard]] bool shared_available();
// The login-keychain search of an old account secret; nullopt without a default keychain.
[[nodiscard]] std::optional<Query> legacy_only(std::string_view id);
// Deletes the old login copy of an account secret (success without a default keychain).
Status legacy_only_delete(std::string_view id);

// Told after every account of the vault was read in this run: unless a login copy was left
// behind on the way (a move whose shared write or login delete failed), the one-time move is
// complete, and saves from then on skip the login delete that only a moved secret needs.
void legacy_move_checked();

}  // namespace imp
}  // namespace zentoka::keychain

#pragma once
// Moving the vault to and from the service: the snapshot of the vault, upload with its one
// merge-and-retry, merge, and the restore of a snapshot into the vault.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backup/crypto.hpp"
#include "backup/server.hpp"
#include "secret.hpp"

namespace zentoka {

class Core;
class Host;

// Counts of backup accounts seen by one restore.
struct RestoreResult {
    std::uint64_t added = 0;
    std::uint64_t already_here = 0;
    std::uint64_t updated = 0;

    friend bool operator==(const RestoreResult&, const RestoreResult&) = default;
};

namespace backup {

// {"added","alreadyHere","updated"}
[[nodiscard]] std::string to_json(const RestoreResult& result);

// The vault as a snapshot; "storage", or "keyUnreadable:" + the label of the first account
// whose secret cannot be read.
[[nodiscard]] std::expected<Snapshot, std::string> make_snapshot(Core& core);
// Seals the vault under `key` and stores it, merging once and retrying on a conflict.
[[nodiscard]] std::expected<void, std::string> upload(Core& core, Host& host, const BackupKey& key);
// As above, but the stored backup a conflict brings in is opened with `stored_key`: while the
// password changes, what is on the service is still sealed under the old key.
[[nodiscard]] std::expected<void, std::string> upload(Core& core, Host& host, const BackupKey& key,
                                                      const BackupKey& stored_key);
// Fetches, opens and restores the stored backup, and records its revision.
[[nodiscard]] std::expected<void, std::string> merge(Core& core, Host& host, const Secret& token,
                                                     const BackupKey& key);
// backup.revision as a number; nothing when empty, missing or not a decimal 64-bit integer.
[[nodiscard]] std::optional<std::int64_t> revision(Core& core);
[[nodiscard]] std::optional<std::int64_t> parse_revision(std::string_view text);
void record(Core& core, std::int64_t revision, std::string_view updated_at);
// From the secrets cache, else from the keychain (not put into the cache).
[[nodiscard]] std::optional<Secret> secret_of(Core& core, std::string_view id);

// Keeps a failed upload owed (Inner.pending) and clears it after one that succeeded.
void note_upload(Core& core, const std::expected<void, std::string>& outcome);

// Merges a snapshot into the vault; never deletes anything here.
[[nodiscard]] std::expected<RestoreResult, std::string> restore(Core& core, const Snapshot& snapshot);
// Republishes the AutoFill list and tells the pages that the vault changed.
void notify(Core& core, Host& host);

// Tells the service, on a detached thread of its own, to end that session; nobody waits.
void leave_this_mac(const server::Client& client, Secret token);

}  // namespace backup
}  // namespace zentoka

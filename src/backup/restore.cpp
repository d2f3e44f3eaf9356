// Restore: merges a snapshot into the vault without deleting anything here.

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <numeric>
#include <set>
#include <vector>

#include <sqlite3.h>

#include "autofill.hpp"
#include "backup/sync.hpp"
#include "core.hpp"
#include "host.hpp"
#include "keychain.hpp"
#include "orphans.hpp"
#include "otp.hpp"
#include "text.hpp"
#include "unicode.hpp"

namespace zentoka::backup {

namespace {

// Folds only A to Z, so an accented letter in two cases stays different. Used to match ids, whose
// local spelling may differ in case from the snapshot's.
bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// Gives the icon as a data URL, or nothing when the bytes do not begin with the PNG signature; the
// account is then restored without it. The size test must come first, because the comparison reads
// four bytes.
std::optional<std::string> usable_icon(const std::optional<Bytes>& icon) {
    static constexpr std::uint8_t PNG[] = {0x89, 'P', 'N', 'G'};
    if (!icon || icon->size() < 4 || !std::equal(std::begin(PNG), std::end(PNG), icon->begin())) {
        return std::nullopt;
    }
    return "data:image/png;base64," + crypto::b64_encode(*icon);
}

void remember_icons(Core& core, const Snapshot& snapshot) {
    std::map<std::string, Bytes> icons;
    for (const AccountEntry& entry : snapshot.accounts) {
        if (usable_icon(entry.icon) && entry.icon->size() <= crypto::MAX_ICON_BYTES) {
            icons.insert_or_assign(unicode::upper(entry.id), *entry.icon);
        }
    }
    core.backup.inner.lock()->remote_icons = std::move(icons);
}

// A colour key outside the palette becomes "blue", so a new row never stores an unknown one.
std::string remote_color(std::string_view color) { return is_palette(color) ? std::string(color) : "blue"; }

// A known built-in key decides the name, whatever name the entry carries: "work" gives 仕事. An
// unknown key falls back to the entry's own name.
std::string display_name(const GroupEntry& entry) {
    if (entry.built_in_key) {
        for (const auto& built_in : BUILT_IN_GROUPS) {
            if (built_in.key == *entry.built_in_key) return std::string(built_in.name);
        }
    }
    return entry.name;
}

// Indices ordered by sortOrder, equal values keeping their snapshot order.
template <class Entry>
std::vector<std::size_t> by_sort_order(const std::vector<Entry>& entries) {
    // Sorts indices and leaves the snapshot untouched. Sort orders 2, 0, 2 give the indices 1, 0,
    // 2.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].sort_order < entries[b].sort_order;
    });
    return order;
}

// Checked only for accounts about to be inserted. The period matters only for "totp", so a "hotp"
// entry passes with period 0.
bool valid_new(const AccountEntry& entry) {
    if (entry.kind != "totp" && entry.kind != "hotp") return false;
    if (!Algorithm::parse(entry.algorithm)) return false;
    if (entry.digits < 6 || entry.digits > 8) return false;
    if (entry.kind == "totp" && (entry.period < 1 || entry.period > 86'400)) return false;
    return true;
}

// Puts a secret into the cache, unless the app has locked meanwhile: the cache must stay
// empty while locked. The lock flag is read under the cache's mutex, and locking sets the
// flag before it empties the cache, so a secret put here is always wiped by that lock.
void cache_secret(Core& core, const std::string& id, const Secret& secret) {
    auto cache = core.secrets.lock();
    if (core.is_locked()) return;
    (*cache)[id] = secret.clone();
}

DbResult<std::int64_t> next_sort_order(Store& store, std::string_view table) {
    // An empty table gives -1 + 1 = 0, and a highest value of 4 gives 5. A table name cannot be a
    // bound parameter, so it is joined into the text; the callers here pass fixed names.
    auto stmt = store.prepare("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM " + std::string(table));
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return std::unexpected(DbError{0, "no row"});
    return static_cast<std::int64_t>(sqlite3_column_int64(stmt->handle(), 0));
}

// Snapshot group ids (lower case) to the ids of the groups here they landed on.
using GroupMap = std::map<std::string, std::string>;

std::optional<std::string> group_of(const GroupMap& groups, const std::optional<std::string>& remote) {
    if (!remote) return std::nullopt;
    auto found = groups.find(unicode::lower(*remote));
    if (found == groups.end()) return std::nullopt;
    return found->second;
}

// The group here that a snapshot group is: the one with its id, else the one with its name.
std::optional<std::string> matching_group(const std::vector<Group>& local_groups, const GroupEntry& entry,
                                          const std::string& name) {
    auto by_id = std::find_if(local_groups.begin(), local_groups.end(),
                              [&](const Group& g) { return ascii_equal_ignoring_case(g.id, entry.id); });
    if (by_id != local_groups.end()) return by_id->id;
    if (name.empty()) return std::nullopt;
    const std::string lowered = unicode::lower(name);
    auto by_name = std::find_if(local_groups.begin(), local_groups.end(),
                                [&](const Group& g) { return unicode::lower(g.name) == lowered; });
    if (by_name != local_groups.end()) return by_name->id;
    return std::nullopt;
}

// Inserts `created` after the last group, giving it that sort order.
bool insert_group(Core& core, Group& created) {
    auto store = core.store.lock();
    auto order = next_sort_order(*store, "groups");
    if (!order) return false;
    created.sort_order = *order;
    auto stmt = store->prepare("INSERT INTO groups(id, name, color, sort_order) VALUES (?1, ?2, ?3, ?4)");
    if (!stmt) return false;
    stmt->bind(1, created.id).bind(2, created.name).bind(3, created.color).bind(4, created.sort_order);
    return stmt->run().has_value();
}

// Finds or creates, in sortOrder, a group here for every snapshot group.
std::expected<GroupMap, std::string> merge_groups(Core& core, const Snapshot& snapshot) {
    std::vector<Group> local_groups;
    {
        auto read = core.store.lock()->groups();
        if (!read) return fail(BackupError::Storage);
        local_groups = std::move(*read);
    }
    GroupMap group_map;
    for (std::size_t index : by_sort_order(snapshot.groups)) {
        const GroupEntry& entry = snapshot.groups[index];
        const std::string remote_id = unicode::lower(entry.id);
        const std::string name = display_name(entry);
        if (auto here = matching_group(local_groups, entry, name)) {
            group_map[remote_id] = *here;
            continue;
        }
        const std::string trimmed = text::trim(name);
        if (trimmed.empty()) continue;
        Group created{remote_id, trimmed, remote_color(entry.color_key), 0};
        if (!insert_group(core, created)) return fail(BackupError::RestoreFailed);
        group_map[remote_id] = created.id;
        local_groups.push_back(std::move(created));
    }
    return group_map;
}

// What one snapshot account came to.
enum class Merged { added, already_here, updated };

void count(RestoreResult& counts, Merged merged) {
    switch (merged) {
        case Merged::added:
            ++counts.added;
            break;
        case Merged::already_here:
            ++counts.already_here;
            break;
        case Merged::updated:
            ++counts.updated;
            break;
    }
}

// An account whose id is here: its missing secret is put back, else the newer side wins
// (only a missing icon is filled in when the snapshot's is not newer).
std::expected<Merged, std::string> merge_known(Core& core, const std::vector<Account>& local_accounts,
                                               const GroupMap& groups, const std::string& id,
                                               const AccountEntry& entry) {
    if (!secret_of(core, id) && !entry.secret.empty()) {
        if (!keychain::imp::save(id, entry.secret.bytes())) return fail(BackupError::Keychain);
        cache_secret(core, id, entry.secret);
        return Merged::added;
    }
    auto local = std::find_if(local_accounts.begin(), local_accounts.end(),
                              [&](const Account& a) { return ascii_equal_ignoring_case(a.id, entry.id); });
    if (local == local_accounts.end()) return Merged::already_here;
    const auto icon = usable_icon(entry.icon);
    std::int64_t remote_time = 0;
    if (entry.updated_at) remote_time = crypto::parse_iso8601(*entry.updated_at).value_or(0);
    const bool newer = entry.updated_at && remote_time > local->updated_at;
    auto store = core.store.lock();
    if (!newer) {
        if (!icon || local->icon) return Merged::already_here;
        if (!store->fill_icon(local->id, *icon)) return fail(BackupError::RestoreFailed);
        return Merged::updated;
    }
    RemoteAccount incoming{entry.issuer, entry.account_name, entry.color_key,
                           entry.note,   entry.icon_domain,  group_of(groups, entry.group_id),
                           icon,         entry.sort_order,   std::bit_cast<std::int64_t>(entry.counter),
                           remote_time,  entry.is_favorite};
    if (!store->apply_remote(local->id, incoming)) return fail(BackupError::RestoreFailed);
    return Merged::updated;
}

// An account here under another id with the same issuer, name (ignoring case) and secret.
bool has_same_account(Core& core, const std::vector<Account>& local_accounts, const AccountEntry& entry) {
    const std::string issuer = unicode::lower(entry.issuer);
    const std::string name = unicode::lower(entry.account_name);
    for (const Account& a : local_accounts) {
        if (unicode::lower(a.issuer) != issuer || unicode::lower(a.account_name) != name) continue;
        auto secret = secret_of(core, a.id);
        if (secret && secret->size() == entry.secret.size() &&
            std::equal(secret->bytes().begin(), secret->bytes().end(), entry.secret.bytes().begin())) {
            return true;
        }
    }
    return false;
}

// The row of a new account, and with it the end of its note.
bool insert_account(Store& store, const std::string& id, const AccountEntry& entry,
                    const std::optional<std::string>& group) {
    const std::int64_t now = store::now();
    const std::int64_t created = crypto::parse_iso8601(entry.created_at).value_or(now);
    std::int64_t updated = now;
    if (entry.updated_at) updated = crypto::parse_iso8601(*entry.updated_at).value_or(now);
    auto order = next_sort_order(store, "accounts");
    if (!order) return false;
    auto stmt = store.prepare(
        "INSERT INTO accounts(id, issuer, account_name, kind, algorithm, digits, period, "
        "counter, "
        "group_id, favorite, color, note, website, icon, sort_order, created_at, updated_at) "
        "VALUES "
        "(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)");
    if (!stmt) return false;
    stmt->bind(1, id)
        .bind(2, entry.issuer)
        .bind(3, entry.account_name)
        .bind(4, entry.kind)
        .bind(5, std::string(Algorithm::parse(entry.algorithm)->text()))
        .bind(6, static_cast<std::int64_t>(entry.digits))
        .bind(7, static_cast<std::int64_t>(entry.period))
        .bind(8, std::bit_cast<std::int64_t>(entry.counter))
        .bind(9, group)
        .bind(10, static_cast<std::int64_t>(entry.is_favorite ? 1 : 0))
        .bind(11, remote_color(entry.color_key))
        .bind(12, entry.note)
        .bind(13, entry.icon_domain)
        .bind(14, usable_icon(entry.icon))
        .bind(15, *order)
        .bind(16, created)
        .bind(17, updated);
    if (!stmt->run()) return false;
    // A note left behind only makes the sweep look at a secret that has its row.
    (void)orphans::settle(store, id);
    return true;
}

// A new account: noted, then its secret, then its row, as an add does (orphans.hpp), so a
// restore killed before the row leaves a secret that the next load deletes.
std::expected<Merged, std::string> add_new(Core& core, const GroupMap& groups, const std::string& id,
                                           const AccountEntry& entry) {
    const orphans::InFlight in_flight(core, id);
    if (auto noted = orphans::note(*core.store.lock(), id); !noted) {
        return fail(BackupError::RestoreFailed);
    }
    if (!keychain::imp::save(id, entry.secret.bytes())) {
        (void)orphans::settle(*core.store.lock(), id);
        return fail(BackupError::Keychain);
    }
    if (!insert_account(*core.store.lock(), id, entry, group_of(groups, entry.group_id))) {
        if (keychain::imp::remove(id)) (void)orphans::settle(*core.store.lock(), id);
        return fail(BackupError::RestoreFailed);
    }
    cache_secret(core, id, entry.secret);
    return Merged::added;
}

// Merges the snapshot's accounts, in sortOrder, into those here.
std::expected<RestoreResult, std::string> merge_accounts(Core& core, const Snapshot& snapshot,
                                                         const GroupMap& groups) {
    std::vector<Account> local_accounts;
    {
        auto read = core.store.lock()->accounts();
        if (!read) return fail(BackupError::Storage);
        local_accounts = std::move(*read);
    }
    std::vector<std::string> known;
    known.reserve(local_accounts.size());
    for (const Account& a : local_accounts) known.push_back(unicode::lower(a.id));
    // Ids (lower case) this restore has handled. A snapshot from elsewhere may name one
    // account twice in different letter case; both would land on the same row and keychain
    // item, so the first is kept and the repeat skipped (it must not overwrite, or on a failed
    // insert delete, the secret the first just wrote).
    std::set<std::string> handled;

    RestoreResult counts;
    for (std::size_t index : by_sort_order(snapshot.accounts)) {
        const AccountEntry& entry = snapshot.accounts[index];
        const std::string id = unicode::lower(entry.id);
        std::expected<Merged, std::string> merged = Merged::already_here;
        if (!handled.insert(id).second) {
            // The repeat of an id this restore has already handled.
        } else if (std::find(known.begin(), known.end(), id) != known.end()) {
            merged = merge_known(core, local_accounts, groups, id, entry);
        } else if (has_same_account(core, local_accounts, entry)) {
            // Already here under another id.
        } else if (!valid_new(entry)) {
            return std::unexpected(std::string(text(CryptoError::UnsupportedFormat)));
        } else {
            merged = add_new(core, groups, id, entry);
        }
        if (!merged) return std::unexpected(merged.error());
        count(counts, *merged);
    }
    return counts;
}

}  // namespace

// On success each snapshot account has raised exactly one of the three counts, so they add up to
// the number of accounts. Groups are not counted.
std::string to_json(const RestoreResult& result) {
    return "{\"added\":" + std::to_string(result.added) +
           ",\"alreadyHere\":" + std::to_string(result.already_here) +
           ",\"updated\":" + std::to_string(result.updated) + "}";
}

std::expected<RestoreResult, std::string> restore(Core& core, const Snapshot& snapshot) {
    if (snapshot.version >= 2) return std::unexpected(std::string(text(CryptoError::UnsupportedFormat)));
    remember_icons(core, snapshot);
    auto groups = merge_groups(core, snapshot);
    if (!groups) return std::unexpected(groups.error());
    return merge_accounts(core, snapshot, *groups);
}

// Refreshes what autofill offers, then tells the pages that the vault changed; "null" is the
// event's empty JSON payload. restore does not call this itself, so its caller has to.
void notify(Core& core, Host& host) {
    autofill::publish(core);
    host.emit("vault-changed", "null");
}

}  // namespace zentoka::backup

// The vault as a snapshot, and storing it on the service with one merge-and-retry.

#include <openssl/crypto.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <numeric>

#include "backup/mod.hpp"
#include "backup/sync.hpp"
#include "core.hpp"
#include "host.hpp"
#include "keychain.hpp"
#include "unicode.hpp"

namespace zentoka::backup {

namespace {

constexpr std::string_view PNG_PREFIX = "data:image/png;base64,";

// The stored icon's PNG bytes when a snapshot may carry them at all (the budget aside).
std::optional<Bytes> own_icon(const std::optional<std::string>& stored) {
    if (!stored || stored->size() < 22 || !stored->starts_with(PNG_PREFIX)) return std::nullopt;
    auto bytes = crypto::b64_decode(std::string_view(*stored).substr(PNG_PREFIX.size()));
    if (!bytes || bytes->size() > crypto::MAX_ICON_BYTES) return std::nullopt;
    return bytes;
}

// The icon a snapshot carries for an account, within the budget; `total` is the running sum.
// An account whose own icon cannot be carried keeps the icon the backup held for it.
std::optional<Bytes> carried_icon(const std::optional<std::string>& stored, const Bytes* remote,
                                  std::size_t& total) {
    auto bytes = own_icon(stored);
    if (!bytes && stored && remote != nullptr) bytes = *remote;
    if (!bytes) return std::nullopt;
    const std::size_t n = bytes->size();
    if (total + n > crypto::MAX_ICONS_TOTAL_BYTES) return std::nullopt;
    total += n;
    return bytes;
}

GroupEntry group_entry(const Group& group) {
    GroupEntry out{unicode::upper(group.id), group.name, std::nullopt, "folder", group.color,
                   group.sort_order};
    for (const auto& built_in : BUILT_IN_GROUPS) {
        if (group.name == built_in.name) {
            out.name.clear();
            out.built_in_key = std::string(built_in.key);
            out.symbol = std::string(built_in.symbol);
            break;
        }
    }
    return out;
}

// Nothing is owed any more, unless an upload was asked for after `asked` (the generation
// read before the snapshot) or the vault changed after `changes` (the count read then): that
// change may be missing from what was stored. Checked and cleared under the store mutex,
// which schedule_after's and owe_change's notes of the owed upload also take after they
// raised their counters, so they cannot interleave.
void settle_owed(Core& core, std::uint64_t asked, std::uint64_t changes) {
    auto store = core.store.lock();
    if (core.backup.generation.load(std::memory_order_acquire) != asked) return;
    if (core.backup.changes.load(std::memory_order_acquire) != changes) return;
    if (store->set_setting(UPLOAD_OWED, "")) core.backup.owed_marked = false;
}

}  // namespace

std::optional<Secret> secret_of(Core& core, std::string_view id) {
    {
        auto cache = core.secrets.lock();
        if (auto found = cache->find(std::string(id)); found != cache->end()) return found->second.clone();
    }
    auto loaded = keychain::imp::load(id);
    if (!loaded) return std::nullopt;
    return std::move(*loaded);
}

std::expected<Snapshot, std::string> make_snapshot(Core& core) {
    std::vector<Account> accounts;
    std::vector<Group> groups;
    {
        auto store = core.store.lock();
        auto read_accounts = store->accounts();
        if (!read_accounts) return fail(BackupError::Storage);
        auto read_groups = store->groups();
        if (!read_groups) return fail(BackupError::Storage);
        accounts = std::move(*read_accounts);
        groups = std::move(*read_groups);
    }
    // Which icons fit the budget is decided in the order of the written ids, not in this
    // vault's list order: every installation holding the same accounts then carries the same
    // icons, and none finds the other's backup lacking an icon it would upload again.
    std::vector<std::string> written_ids;
    written_ids.reserve(accounts.size());
    for (const Account& a : accounts) written_ids.push_back(unicode::upper(a.id));
    std::vector<std::size_t> by_id(accounts.size());
    std::iota(by_id.begin(), by_id.end(), 0);
    std::ranges::stable_sort(by_id, {}, [&](std::size_t i) -> const std::string& { return written_ids[i]; });
    std::vector<std::optional<Bytes>> icons(accounts.size());
    std::size_t icon_total = 0;
    {
        auto inner = core.backup.inner.lock();
        for (std::size_t i : by_id) {
            const auto remote = inner->remote_icons.find(written_ids[i]);
            icons[i] =
                carried_icon(accounts[i].icon,
                             remote == inner->remote_icons.end() ? nullptr : &remote->second, icon_total);
        }
    }

    Snapshot snapshot;
    snapshot.version = 1;
    snapshot.created_at = crypto::iso8601(store::now());
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        const Account& a = accounts[i];
        const std::string& label = a.issuer.empty() ? a.account_name : a.issuer;
        auto secret = secret_of(core, a.id);
        if (!secret) return std::unexpected(std::string(text(BackupError::KeyUnreadable)) + label);
        AccountEntry entry;
        entry.id = std::move(written_ids[i]);
        entry.issuer = a.issuer;
        entry.account_name = a.account_name;
        entry.secret = std::move(*secret);
        entry.kind = std::string(a.params.kind.text());
        entry.algorithm = std::string(a.params.algorithm.text());
        entry.digits = a.params.digits;
        entry.period = a.params.period;
        entry.counter = a.params.counter;
        entry.is_favorite = a.favorite;
        entry.sort_order = a.sort_order;
        entry.note = a.note;
        entry.color_key = a.color;
        if (a.group_id) entry.group_id = unicode::upper(*a.group_id);
        entry.icon_domain = a.website;
        entry.created_at = crypto::iso8601(a.created_at);
        entry.updated_at = crypto::iso8601(a.updated_at);
        entry.icon = std::move(icons[i]);
        snapshot.accounts.push_back(std::move(entry));
    }
    for (const Group& g : groups) snapshot.groups.push_back(group_entry(g));
    return snapshot;
}

std::optional<std::int64_t> parse_revision(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // "+-1" is not a number.
        if (text.starts_with('-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // from_chars accepts a lone "-" prefix only when digits follow, which is the rule too.
    return value;
}

std::optional<std::int64_t> revision(Core& core) {
    auto text = core.store.lock()->setting(REVISION);
    if (!text) return std::nullopt;
    return parse_revision(*text);
}

void record(Core& core, std::int64_t revision, std::string_view updated_at) {
    set(core, REVISION, std::to_string(revision));
    set(core, LAST_BACKUP, updated_at);
}

std::expected<void, std::string> merge(Core& core, Host& host, const Secret& token, const BackupKey& key) {
    auto on = scheduler(core);
    const auto service = client(core);
    auto fetched = blocking(*on, [&service, &token] {
        const std::string_view text(reinterpret_cast<const char*>(token.data()), token.size());
        return server::fetch(service, text);
    });
    if (!fetched) return std::unexpected(fetched.error());
    if (!*fetched) return std::unexpected(server_error(core, fetched->error()));
    if (!**fetched) {
        set(core, REVISION, std::nullopt);
        return {};
    }
    const Stored& stored = ***fetched;
    auto opened =
        blocking(*on, [&stored, copy = key.clone()] { return crypto::open(stored.envelope, copy); });
    if (!opened) return std::unexpected(opened.error());
    if (!*opened) {
        if (opened->error() == CryptoError::WrongPassword) {
            keychain::imp::delete_item(KEY_ITEM);
            return fail(BackupError::PasswordChangedElsewhere);
        }
        return std::unexpected(std::string(text(opened->error())));
    }
    auto restored = restore(core, **opened);
    if (!restored) return std::unexpected(restored.error());
    // Updated accounts are announced too, so pages and the AutoFill list never show the
    // pre-merge values.
    if (restored->added + restored->updated > 0) notify(core, host);
    set(core, REVISION, std::to_string(stored.revision));
    return {};
}

std::expected<void, std::string> upload(Core& core, Host& host, const BackupKey& key) {
    return upload(core, host, key, key);
}

std::expected<void, std::string> upload(Core& core, Host& host, const BackupKey& key,
                                        const BackupKey& stored_key) {
    auto token = session_token(core);
    if (!token) return std::unexpected(session_ended(core));
    auto on = scheduler(core);
    const auto service = client(core);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // Every upload asked for up to here is in the snapshot below.
        const std::uint64_t asked = core.backup.generation.load(std::memory_order_acquire);
        const std::uint64_t changes = core.backup.changes.load(std::memory_order_acquire);
        auto snapshot = make_snapshot(core);
        if (!snapshot) return std::unexpected(snapshot.error());
        auto sealed =
            blocking(*on, [&snapshot, copy = key.clone()] { return crypto::seal(*snapshot, copy); });
        if (!sealed) return std::unexpected(sealed.error());
        if (!*sealed) return std::unexpected(std::string(text(sealed->error())));
        const auto base = revision(core);
        auto stored = blocking(*on, [&service, &token, &sealed, base] {
            const std::string_view text(reinterpret_cast<const char*>(token->data()), token->size());
            return server::upload(service, text, **sealed, base);
        });
        if (!stored) return std::unexpected(stored.error());
        if (*stored) {
            record(core, (*stored)->revision, (*stored)->updated_at);
            settle_owed(core, asked, changes);
            return {};
        }
        if (stored->error() == ServerError::Conflict && attempt == 1) {
            if (auto merged = merge(core, host, *token, stored_key); !merged) return merged;
            continue;
        }
        return std::unexpected(server_error(core, stored->error()));
    }
    return std::unexpected(std::string(server::code(ServerError::Conflict)));
}

}  // namespace zentoka::backup

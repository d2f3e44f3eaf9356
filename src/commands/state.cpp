/*
 * Answers the pages' reads of the program's status and vault, locks on request, and stores
 * settings that pass a check against fixed lists. The two reads, state and vault, copy what they
 * need into a plain struct while holding Core's mutexes, then release them before the to_json
 * overloads build the answer. Where the store is held together with the lock record or the secret
 * cache, the store is taken first; code taking them the other way round could deadlock with these
 * commands.
 */
#include "commands/state.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "core.hpp"
#include "host.hpp"
#include "native.hpp"

namespace zentoka::commands {

nlohmann::ordered_json to_json(const AppState& state) {
    return {
        {"onboarded", state.onboarded},
        {"locked", state.locked},
        {"lockEnabled", state.lock_enabled},
        {"canAuthenticate", state.can_authenticate},
        {"biometry", state.biometry},
        {"autoLock", state.auto_lock},
        {"clipboardSeconds", state.clipboard_seconds},
        {"hideCodes", state.hide_codes},
        {"shortcutOk", state.shortcut_ok},
        {"shortcut", state.shortcut},
        {"version", state.version},
    };
}

namespace {

// An absent value still goes out as an explicit null, so the member is present in every answer.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// A decimal number as the settings hold it: an optional sign ("-" only where negative
// numbers are allowed), then digits only, within the type's range.
template <class T>
std::optional<T> parse_decimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() &&
        (text.front() == '+' || (std::numeric_limits<T>::is_signed && text.front() == '-'))) {
        // The sign is taken off because from_chars refuses a leading "+". For an unsigned type
        // "-5" keeps its "-" and fails the digit check below, as does "+-5" for both kinds.
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // all_of is true for an empty range, so "" and a lone "+" need the separate empty test.
    if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    // Parse with the sign attached so the most negative value still fits.
    std::string signed_text = negative ? "-" + std::string(text) : std::string(text);
    T value{};
    const char* end = signed_text.data() + signed_text.size();
    auto [stop, error] = std::from_chars(signed_text.data(), end, value);
    // A number too large for T ends here as an error from from_chars, not as a wrapped value.
    // "+060" gives 60.
    if (error != std::errc() || stop != end) return std::nullopt;
    return value;
}

constexpr std::array<std::uint64_t, 5> AUTO_LOCK_VALUES{0, 60, 300, 900, 3600};
constexpr std::array<std::int64_t, 4> CLIPBOARD_VALUES{30, 60, 120, 300};

}  // namespace

nlohmann::ordered_json to_json(const AccountView& view) {
    const Account& a = view.account;
    return {
        {"id", a.id},
        {"issuer", a.issuer},
        {"accountName", a.account_name},
        {"params", to_json(a.params)},
        {"groupId", or_null(a.group_id)},
        {"favorite", a.favorite},
        {"color", a.color},
        {"note", a.note},
        {"website", a.website},
        {"icon", or_null(a.icon)},
        {"sortOrder", a.sort_order},
        {"createdAt", a.created_at},
        {"lastUsedAt", or_null(a.last_used_at)},
        {"updatedAt", a.updated_at},
        {"missingKey", view.missing_key},
    };
}

nlohmann::ordered_json to_json(const Vault& vault) {
    // Starting from array() makes an empty vault answer [] rather than null.
    auto accounts = nlohmann::ordered_json::array();
    for (const auto& view : vault.accounts) accounts.push_back(to_json(view));
    auto groups = nlohmann::ordered_json::array();
    for (const auto& group : vault.groups) groups.push_back(to_json(group));
    return {{"accounts", std::move(accounts)}, {"groups", std::move(groups)}};
}

Outcome state(Call& call) {
    Core& core = *call.core;
    AppState answer;
    {
        auto store = core.store.lock();
        auto lock = core.lock.lock();
        answer.onboarded = store->flag("onboardingDone");
        answer.locked = lock->locked;
        answer.lock_enabled = lock->lock_enabled;
        // Taken from the lock record rather than the store, so the page sees the delay in force
        // even when storing it failed.
        answer.auto_lock = lock->auto_lock_secs;
        answer.can_authenticate = native::imp::can_authenticate();
        answer.biometry = std::string(native::imp::biometry());
        answer.clipboard_seconds = store->number("clipboardSeconds", 60);
        answer.hide_codes = store->flag("hideCodes");
        answer.shortcut_ok = core.shortcut.ok();
        answer.shortcut = core.shortcut.text();
        answer.version = std::string(VERSION);
    }
    return to_json(answer);
}

// Answers null whether or not lock_now had anything to do.
Outcome lock(Call& call) {
    call.core->lock_now(call.host);
    return nullptr;
}

Outcome set_setting(Call& call) {
    Core& core = *call.core;
    const std::string& key = call.args.text(0);
    const std::string& value = call.args.text(1);
    if (key == "autoLock") {
        auto secs = parse_decimal<std::uint64_t>(value);
        if (!secs || std::ranges::find(AUTO_LOCK_VALUES, *secs) == AUTO_LOCK_VALUES.end())
            return fail(Error::BadRequest);
        // The new delay applies at once, even if storing it fails below.
        core.lock.lock()->auto_lock_secs = *secs;
    } else if (key == "clipboardSeconds") {
        auto secs = parse_decimal<std::int64_t>(value);
        if (!secs || std::ranges::find(CLIPBOARD_VALUES, *secs) == CLIPBOARD_VALUES.end())
            return fail(Error::BadRequest);
    } else if (key == "hideCodes") {
        if (value != "0" && value != "1") return fail(Error::BadRequest);
    } else {
        return fail(Error::BadRequest);
    }
    // The guard on the lock record ended with its own statement above, so the store is not awaited
    // while holding it, which would reverse the order state uses.
    if (auto written = core.store.lock()->set_setting(key, value); !written) {
        return std::unexpected(db(written.error()));
    }
    return nullptr;
}

Outcome vault(Call& call) {
    Core& core = *call.core;
    Vault answer;
    {
        auto store = core.store.lock();
        auto secrets = core.secrets.lock();
        auto accounts = store->accounts();
        if (!accounts) return std::unexpected(db(accounts.error()));
        // Read once, so that one answer judges all accounts by the same flag.
        const bool loading = core.secrets_loading.load();
        for (auto& account : *accounts) {
            // Worked out before the move below, which may leave account.id empty. During the
            // start-up load nothing is reported missing, since an uncached secret may still
            // arrive.
            const bool missing = !loading && !secrets->contains(account.id);
            answer.accounts.push_back({std::move(account), missing});
        }
        auto groups = store->groups();
        if (!groups) return std::unexpected(db(groups.error()));
        answer.groups = std::move(*groups);
    }
    return to_json(answer);
}

}  // namespace zentoka::commands

#include "commands/accounts.hpp"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "core.hpp"
#include "keychain.hpp"
#include "orphans.hpp"
#include "text.hpp"
#include "uuid.hpp"

namespace zentoka::commands {
namespace {

using Json = nlohmann::json;
using Answer = nlohmann::ordered_json;

// Counted in decoded bytes: 16 base32 characters carry 80 bits, so 10 bytes, and just pass. Only
// add_manual applies this limit; a draft's secret goes to save_new without it.
constexpr std::size_t MIN_SECRET_BYTES = 10;
// In seconds, so one day, and itself still allowed.
constexpr std::uint32_t MAX_PERIOD = 86'400;

// The member `key` of an object, or the element at `index` of an array; null when absent.
const Json* member(const Json& value, std::string_view key, std::size_t index) {
    // For an object the index plays no part. The pointer returned borrows from `value` and is good
    // only as long as that lives.
    if (value.is_object()) {
        auto found = value.find(key);
        return found == value.end() ? nullptr : &*found;
    }
    // A short array counts as one with its last members absent: index 3 of a three-element array
    // gives null. Extra elements are ignored.
    if (value.is_array() && index < value.size()) return &value[index];
    return nullptr;
}

// A JSON null is present but not a string, so it gives the type error and not the missing-field
// one. An empty string passes.
std::expected<std::string, std::string> required_text(const Json& value, std::string_view key,
                                                      std::size_t index) {
    const Json* found = member(value, key, index);
    if (found == nullptr) return std::unexpected("missing field `" + std::string(key) + "`");
    if (!found->is_string())
        return std::unexpected("invalid type for `" + std::string(key) + "`: expected a string");
    return found->get<std::string>();
}

// The outer result fails only on a wrong type; absent and null both succeed with an empty inner
// optional.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& value, std::string_view key,
                                                                     std::size_t index) {
    const Json* found = member(value, key, index);
    if (found == nullptr || found->is_null()) return std::optional<std::string>();
    if (!found->is_string()) {
        return std::unexpected("invalid type for `" + std::string(key) + "`: expected a string or null");
    }
    return std::optional<std::string>(found->get<std::string>());
}

// Checked before any member is looked up, because member() answers null for a bare string or
// number and the caller would report a missing field instead.
std::expected<void, std::string> record_shape(const Json& value) {
    if (!value.is_object() && !value.is_array()) return std::unexpected(std::string("expected an object"));
    return {};
}

// The failure text of an argument that cannot be decoded, in the dispatcher's words.
std::string bad_argument(std::string_view command, std::string_view key, std::string_view why) {
    // For example: invalid args `choice` for command `add_from_draft`: missing field `issuer`.
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(why);
}

// Colors repeat once the palette is used up: a sort order equal to its size gets the first color
// again. The sort order must not be negative, as the remainder would then be negative too and the
// cast would turn it into a huge index.
std::string_view palette_color(std::int64_t sort_order) {
    return PALETTE[static_cast<std::size_t>(sort_order % static_cast<std::int64_t>(PALETTE.size()))];
}

// Under the store mutex: the row under the given id, read back. A row whose read-back fails
// is removed again, so that a failed save never leaves a listed account behind.
std::expected<void, std::string> insert_row(Store& store, const std::string& id, const Payload& payload,
                                            std::string_view issuer, std::string_view account_name,
                                            const std::optional<std::string>& group_id) {
    // The names stored are the ones passed in, not those inside the payload. They are kept in
    // named strings because the binds below take views of them.
    const std::string trimmed_issuer = text::trim(issuer);
    const std::string trimmed_name = text::trim(account_name);

    // On an empty table MAX is NULL, so the first account gets -1 + 1 = 0; with orders 0, 1 and 4
    // the next is 5, and gaps are not filled. The caller's lock covers this read and the insert,
    // so two adds cannot pick the same number.
    auto next = store.prepare("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM accounts");
    if (!next) return std::unexpected(db(next.error()));
    auto has_row = next->step();
    if (!has_row) return std::unexpected(db(has_row.error()));
    if (!*has_row) return std::unexpected(db(DbError{SQLITE_ERROR, "no sort order"}));
    const std::int64_t sort_order = sqlite3_column_int64(next->handle(), 0);

    // A new row starts as no favorite, with empty note and website and no icon. ?12 is used twice,
    // which makes both timestamps equal.
    auto insert = store.prepare(
        "INSERT INTO accounts (id, issuer, account_name, kind, algorithm, digits, period, counter, group_id, "
        "favorite, color, note, website, icon, sort_order, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 0, ?10, '', '', NULL, ?11, ?12, ?12)");
    if (!insert) return std::unexpected(db(insert.error()));
    const Params& p = payload.params;
    insert->bind(1, std::string_view(id))
        .bind(2, std::string_view(trimmed_issuer))
        .bind(3, std::string_view(trimmed_name))
        .bind(4, p.kind.text())
        .bind(5, p.algorithm.text())
        .bind(6, static_cast<std::int64_t>(p.digits))
        .bind(7, static_cast<std::int64_t>(p.period))
        .bind(8, static_cast<std::int64_t>(p.counter))  // stored bit for bit
        .bind(9, group_id)
        .bind(10, palette_color(sort_order))
        .bind(11, sort_order)
        .bind(12, store::now());
    if (auto ran = insert->run(); !ran) return std::unexpected(db(ran.error()));

    // Two failures are told apart: the read itself may fail, or it may succeed and find no row.
    auto back = store.account(id);
    if (!back || !*back) {
        (void)store.remove(id);
        return std::unexpected(db(back ? DbError{SQLITE_ERROR, "row not found"} : back.error()));
    }
    return {};
}

}  // namespace

// As an array the order is draft id, issuer, account name, group, for example ["d1", "Acme", "me",
// null]. Members are checked in that order and the first failure is the one reported.
std::expected<DraftChoice, std::string> choice_from_json(const Json& value) {
    if (auto shape = record_shape(value); !shape) return std::unexpected(shape.error());
    DraftChoice choice;
    auto draft_id = required_text(value, "draftId", 0);
    if (!draft_id) return std::unexpected(draft_id.error());
    auto issuer = required_text(value, "issuer", 1);
    if (!issuer) return std::unexpected(issuer.error());
    auto name = required_text(value, "accountName", 2);
    if (!name) return std::unexpected(name.error());
    auto group = optional_text(value, "groupId", 3);
    if (!group) return std::unexpected(group.error());
    return DraftChoice{std::move(*draft_id), std::move(*issuer), std::move(*name), std::move(*group)};
}

// Text that is not base32 does not fail here: it leaves `secret` empty, and add_manual turns that
// into "invalidSecret".
std::expected<ManualInput, std::string> input_from_json(const Json& value) {
    if (auto shape = record_shape(value); !shape) return std::unexpected(shape.error());
    auto issuer = required_text(value, "issuer", 0);
    if (!issuer) return std::unexpected(issuer.error());
    auto name = required_text(value, "accountName", 1);
    if (!name) return std::unexpected(name.error());
    // Looked up directly because required_text would return a copy of the string.
    const Json* secret = member(value, "secret", 2);
    if (secret == nullptr) return std::unexpected(std::string("missing field `secret`"));
    if (!secret->is_string())
        return std::unexpected(std::string("invalid type for `secret`: expected a string"));
    const Json* params_json = member(value, "params", 3);
    if (params_json == nullptr) return std::unexpected(std::string("missing field `params`"));
    auto params = params_from_json(*params_json);
    if (!params) return std::unexpected("invalid `params`: " + params.error());
    auto group = optional_text(value, "groupId", 4);
    if (!group) return std::unexpected(group.error());
    // Decoded straight from the argument's own text, which the dispatcher zeroes: no copy of
    // the base32 text is made here.
    return ManualInput{std::move(*issuer), std::move(*name),
                       otp::base32_decode(secret->get_ref<const std::string&>()), *params, std::move(*group)};
}

std::expected<std::string, std::string> save_new(Core& core, const Payload& payload, std::string_view issuer,
                                                 std::string_view account_name,
                                                 const std::optional<std::string>& group_id) {
    const Params& p = payload.params;
    if (p.digits < 6 || p.digits > 8) return fail(Error::UnsupportedDigits);
    if (p.kind == Kind::Totp && (p.period < 1 || p.period > MAX_PERIOD)) {
        return fail(Error::UnsupportedPeriod);
    }

    // The secret is stored before the row exists, and noted in the vault before that: a
    // process killed between the two leaves a secret that no account names, which the next
    // load of the secrets deletes (orphans::sweep), never a listed account whose secret is
    // gone for good.
    std::string id = uuid::new_v4();
    const orphans::InFlight in_flight(core, id);
    {
        auto store = core.store.lock();
        if (auto noted = orphans::note(*store, id); !noted) return std::unexpected(db(noted.error()));
    }
    if (auto saved = keychain::imp::save_new(id, payload.secret.bytes()); !saved) {
        auto store = core.store.lock();
        (void)orphans::settle(*store, id);
        return fail(Error::Keychain);
    }
    std::expected<void, std::string> inserted;
    {
        auto store = core.store.lock();
        // The row and the end of its note in one commit.
        inserted = store->transaction(
            [&]() -> std::expected<void, std::string> {
                if (auto row = insert_row(*store, id, payload, issuer, account_name, group_id); !row)
                    return row;
                if (auto settled = orphans::settle(*store, id); !settled)
                    return std::unexpected(db(settled.error()));
                return {};
            },
            db);
    }
    if (!inserted) {
        // The note stays when the secret cannot be deleted now: the sweep tries again.
        if (keychain::imp::remove(id)) {
            auto store = core.store.lock();
            (void)orphans::settle(*store, id);
        }
        return std::unexpected(inserted.error());
    }
    core.secrets.lock()->insert_or_assign(id, payload.secret.clone());
    return id;
}

Outcome add_from_draft(Call& call) {
    auto choice = choice_from_json(call.args.record(0));
    if (!choice) return std::unexpected(bad_argument("add_from_draft", "choice", choice.error()));
    Core& core = *call.core;

    // The draft stays held until its account is saved, so a failed save can be tried again.
    std::optional<Payload> draft;
    {
        auto drafts = core.drafts.lock();
        auto found = drafts->find(choice->draft_id);
        if (found == drafts->end()) return fail(Error::NotFound);
        draft = found->second.clone();
    }
    auto id = save_new(core, *draft, choice->issuer, choice->account_name, choice->group_id);
    if (!id) return std::unexpected(id.error());
    bool more_held = false;
    {
        auto drafts = core.drafts.lock();
        drafts->erase(choice->draft_id);
        more_held = !drafts->empty();
    }
    // Drafts still held: most likely the rest of an import, added one after another next.
    changed_in_run(core, call.host, more_held);
    return Answer(*id);
}

Outcome add_manual(Call& call) {
    auto input = input_from_json(call.args.record(0));
    if (!input) return std::unexpected(bad_argument("add_manual", "input", input.error()));
    if (!input->secret || input->secret->size() < MIN_SECRET_BYTES) {
        return fail(Error::InvalidSecret);
    }
    if (text::trim(input->issuer).empty() && text::trim(input->account_name).empty()) {
        return fail(Error::MissingName);
    }
    Payload payload{input->issuer, input->account_name, std::move(*input->secret), input->params};
    if (payload.params.kind == Kind::Totp) payload.params.counter = 0;
    auto id = save_new(*call.core, payload, input->issuer, input->account_name, input->group_id);
    if (!id) return std::unexpected(id.error());
    changed(*call.core, call.host);
    return Answer(*id);
}

// Only the row is edited; the keychain item and the cached secret stay as they are.
Outcome update_account(Call& call) {
    Core& core = *call.core;
    {
        auto store = core.store.lock();
        if (auto updated = store->update(call.args.text(0), call.args.patch(1)); !updated) {
            return std::unexpected(db(updated.error()));
        }
    }
    changed(core, call.host);
    return Answer(nullptr);
}

Outcome delete_account(Call& call) {
    Core& core = *call.core;
    const std::string& id = call.args.text(0);
    // The secret goes first: a failure after it leaves a row without a secret, never a
    // secret without a row.
    if (auto removed = keychain::imp::remove(id); !removed) return fail(Error::Keychain);
    {
        auto store = core.store.lock();
        if (auto deleted = store->remove(id); !deleted) return std::unexpected(db(deleted.error()));
    }
    core.secrets.lock()->erase(id);
    changed(core, call.host);
    return Answer(nullptr);
}

Outcome reorder(Call& call) {
    // A row that keeps its place keeps its updated_at: only a real move is a change to sync.
    return reorder_rows(
        call,
        "UPDATE accounts SET updated_at = CASE WHEN sort_order = ?2 THEN updated_at ELSE ?3 END, "
        "sort_order = ?2 WHERE id = ?1",
        [](Statement& statement) { statement.bind(3, store::now()); });
}

}  // namespace zentoka::commands

/*
 * Writes group changes to the database and then reports them through changed(). Each write holds
 * the store lock in an inner block, so the lock is released before changed() runs. A statement
 * that fails to prepare or run leaves early with the text from db(), and changed() is skipped. The
 * update_group command body only unpacks its arguments for the overload that takes a Core.
 */
#include "commands/groups.hpp"

#include <nlohmann/json.hpp>

#include "backup/mod.hpp"
#include "core.hpp"
#include "text.hpp"

namespace zentoka::commands {
namespace {

using Answer = nlohmann::ordered_json;

}  // namespace

std::expected<void, std::string> update_group(Core& core, std::string_view id, std::string_view name,
                                              std::string_view color, Host& host) {
    if (auto unlocked = backup::ensure_unlocked(core); !unlocked) return std::unexpected(unlocked.error());
    // The trimmed copy is what gets stored, and it must outlive run() below because it is bound as
    // a view. A blank name is refused before the store is locked.
    const std::string trimmed = text::trim(name);
    if (trimmed.empty()) return fail(Error::MissingName);
    {
        auto store = core.store.lock();
        const std::string_view stored_color = is_palette(color) ? color : std::string_view("blue");
        auto statement = store->prepare("UPDATE groups SET name = ?2, color = ?3 WHERE id = ?1");
        if (!statement) return std::unexpected(db(statement.error()));
        statement->bind(1, id).bind(2, std::string_view(trimmed)).bind(3, stored_color);
        // An UPDATE that matches no row is not an SQL error, so an unknown id still ends in
        // success.
        if (auto ran = statement->run(); !ran) return std::unexpected(db(ran.error()));
    }
    changed(core, host);
    return {};
}

Outcome add_group(Call& call) {
    Core& core = *call.core;
    const std::string& name = call.args.text(0);
    if (text::trim(name).empty()) return fail(Error::MissingName);
    // Declared outside the block so the new group outlives the store lock; it is read only after
    // the add succeeded.
    std::expected<Group, std::string> group;
    {
        auto store = core.store.lock();
        auto added = store->add_group(name, call.args.text(1));
        if (!added) return std::unexpected(db(added.error()));
        group = std::move(*added);
    }
    changed(core, call.host);
    return to_json(*group);
}

Outcome update_group(Call& call) {
    auto updated =
        update_group(*call.core, call.args.text(0), call.args.text(1), call.args.text(2), call.host);
    if (!updated) return std::unexpected(updated.error());
    return Answer(nullptr);
}

Outcome delete_group(Call& call) {
    Core& core = *call.core;
    {
        auto store = core.store.lock();
        auto statement = store->prepare("DELETE FROM groups WHERE id = ?1");
        if (!statement) return std::unexpected(db(statement.error()));
        statement->bind(1, std::string_view(call.args.text(0)));
        if (auto ran = statement->run(); !ran) return std::unexpected(db(ran.error()));
    }
    changed(core, call.host);
    return Answer(nullptr);
}

Outcome reorder_groups(Call& call) {
    // ?1 takes the group id and ?2 its new position.
    return reorder_rows(call, "UPDATE groups SET sort_order = ?2 WHERE id = ?1");
}

}  // namespace zentoka::commands

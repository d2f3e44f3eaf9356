#include "orphans.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "core.hpp"
#include "keychain.hpp"

namespace zentoka::orphans {

InFlight::InFlight(Core& core, std::string id) : core_(core), id_(std::move(id)) {
    core_.rows_pending.lock()->insert(id_);
}

InFlight::~InFlight() {
    auto pending = core_.rows_pending.lock();
    if (auto found = pending->find(id_); found != pending->end()) pending->erase(found);
}

namespace {

DbResult<void> run_for(Store& store, std::string_view sql, std::string_view id) {
    auto stmt = store.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind(1, id);
    if (auto ran = stmt->run(); !ran) return std::unexpected(ran.error());
    return {};
}

}  // namespace

DbResult<void> note(Store& store, std::string_view id) {
    return run_for(store, "INSERT OR IGNORE INTO secrets_ahead(id) VALUES (?1)", id);
}

DbResult<void> settle(Store& store, std::string_view id) {
    return run_for(store, "DELETE FROM secrets_ahead WHERE id = ?1", id);
}

namespace {

struct Noted {
    std::string id;
    std::int64_t misses = 0;
};

std::optional<std::vector<Noted>> noted(Store& store) {
    auto stmt = store.prepare("SELECT id, misses FROM secrets_ahead");
    if (!stmt) return std::nullopt;
    std::vector<Noted> out;
    for (;;) {
        auto row = stmt->step();
        if (!row) return std::nullopt;
        if (!*row) return out;
        const auto* text = sqlite3_column_text(stmt->handle(), 0);
        if (text != nullptr)
            out.push_back({reinterpret_cast<const char*>(text), sqlite3_column_int64(stmt->handle(), 1)});
    }
}

}  // namespace

void sweep(Core& core) {
    if (core.secrets_swept.load()) return;
    std::optional<std::vector<Noted>> notes;
    {
        auto store = core.store.lock();
        notes = noted(*store);
    }
    if (!notes) return;
    bool every_one = true;
    for (const auto& [id, misses] : *notes) {
        // Held across the delete: an add or a restore of this id waits for it, so the secret it
        // then writes is never the one deleted here.
        auto pending = core.rows_pending.lock();
        if (pending->contains(id)) continue;
        {
            auto store = core.store.lock();
            auto row = store->account(id);
            if (!row) {
                every_one = false;
                continue;
            }
            if (*row) {
                (void)settle(*store, id);
                continue;
            }
        }
        auto removed = keychain::imp::remove_everywhere(id);
        if (!removed) {
            every_one = false;
            continue;
        }
        auto store = core.store.lock();
        // Found nothing: the add was killed before its secret was written, or the keyring is
        // still storing what the killed run sent it. The note stays for one more start.
        if (*removed || misses > 0) {
            (void)settle(*store, id);
        } else {
            (void)run_for(*store, "UPDATE secrets_ahead SET misses = misses + 1 WHERE id = ?1", id);
        }
    }
    if (every_one) core.secrets_swept.store(true);
}

}  // namespace zentoka::orphans

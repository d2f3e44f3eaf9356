// The codes of the vault as the pages show them, and advancing a counter.

#include <sqlite3.h>

#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "commands/codes.hpp"
#include "commands/state.hpp"
#include "core.hpp"

namespace zentoka::commands {

namespace {

// The rows as last read, read again only when a statement has changed rows since: a second at
// rest then costs no database read.
DbResult<std::shared_ptr<const CodeRows>> code_rows(Core& core) {
    std::shared_ptr<const CodeRows> kept = *core.code_rows.lock();
    std::shared_ptr<CodeRows> fresh;
    {
        auto store = core.store.lock();
        // A closed store has no count; its read below fails as every statement then does.
        const std::int64_t changes =
            store->connection() == nullptr ? -1 : sqlite3_total_changes64(store->connection());
        if (kept && changes >= 0 && kept->changes == changes) return kept;
        auto accounts = store->accounts();
        if (!accounts) return std::unexpected(accounts.error());
        fresh = std::make_shared<CodeRows>();
        fresh->changes = changes;
        fresh->rows.reserve(accounts->size());
        for (Account& account : *accounts) {
            std::string id_json =
                nlohmann::json(account.id).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
            fresh->rows.push_back(CodeRow{std::move(account.id), std::move(id_json), account.params});
        }
    }
    *core.code_rows.lock() = fresh;
    return fresh;
}

}  // namespace

Outcome codes(Call& call) {
    Core& core = *call.core;
    auto rows = code_rows(core);
    if (!rows) return std::unexpected(db(rows.error()));

    std::string out;
    // About 110 bytes an account.
    out.reserve(2 + (*rows)->rows.size() * 112);
    out += '[';
    {
        auto secrets = core.secrets.lock();
        const auto now = now_ms();
        for (const CodeRow& row : (*rows)->rows) {
            // An account whose secret is not at hand is left out rather than failing the list.
            auto secret = secrets->find(row.id);
            if (secret == secrets->end()) continue;
            if (out.size() > 1) out += ',';
            write_code(out, row, secret->second, now);
        }
    }
    out += ']';
    call.written = std::move(out);
    return nullptr;
}

Outcome next_hotp(Call& call) {
    Core& core = *call.core;
    {
        auto store = core.store.lock();
        auto account = store->account(call.args.text(0));
        if (!account) return std::unexpected(db(account.error()));
        if (!*account) return fail(Error::NotFound);
        if ((*account)->params.kind != Kind::Hotp) return fail(Error::BadRequest);
        const std::uint64_t counter = (*account)->params.counter;
        // At the largest value the counter stays where it is rather than wrapping to 0.
        const std::uint64_t next =
            counter == std::numeric_limits<std::uint64_t>::max() ? counter : counter + 1;
        if (auto set = store->set_counter((*account)->id, next); !set)
            return std::unexpected(db(set.error()));
    }
    changed(core, call.host);
    return nullptr;
}

}  // namespace zentoka::commands

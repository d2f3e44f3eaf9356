// The codes of the vault as the pages show them, and advancing a counter.

#include <limits>

#include "commands/codes.hpp"
#include "commands/state.hpp"
#include "core.hpp"

namespace zentoka::commands {

Outcome codes(Call& call) {
    Core& core = *call.core;
    auto accounts = core.store.lock()->accounts();
    if (!accounts) return std::unexpected(db(accounts.error()));

    auto answer = nlohmann::ordered_json::array();
    auto secrets = core.secrets.lock();
    const auto now = now_ms();
    for (const Account& account : *accounts) {
        // An account whose secret is not at hand is left out rather than failing the list.
        auto secret = secrets->find(account.id);
        if (secret == secrets->end()) continue;
        answer.push_back(to_json(code_for(account, secret->second.bytes(), now)));
    }
    return answer;
}

Outcome next_hotp(Call& call) {
    Core& core = *call.core;
    {
        auto store = core.store.lock();
        auto account = store->account(call.args.text(0));
        if (!account) return std::unexpected(db(account.error()));
        if (!*account) return std::unexpected(std::string("notFound"));
        if ((*account)->params.kind != Kind::Hotp) return std::unexpected(std::string("badRequest"));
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

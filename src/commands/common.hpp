#pragma once
// What every command body shares: the decoded call, the answer type and the error rules.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/error.hpp"
#include "commands/ipc.hpp"
#include "store.hpp"

namespace zentoka {
class Core;
class Host;
}  // namespace zentoka

namespace zentoka::commands {

// A command's answer: a JSON value, or one error text.
using Outcome = std::expected<nlohmann::ordered_json, std::string>;

// One decoded argument: text, text or null, boolean, list of texts, a record still in its
// JSON form (an object, or an array of its members in order), or an account patch.
using Arg = std::variant<std::string, std::optional<std::string>, bool, std::vector<std::string>,
                         nlohmann::json, AccountPatch>;

// The arguments of one request in the order of the command table. Texts may carry passwords,
// so they are zeroed when the call ends.
class Args {
public:
    Args() = default;
    Args(Args&&) = default;
    Args& operator=(Args&&) = default;
    Args(const Args&) = delete;
    Args& operator=(const Args&) = delete;
    ~Args();

    void push(Arg arg) { values_.push_back(std::move(arg)); }
    [[nodiscard]] const std::string& text(std::size_t i) const {
        return std::get<std::string>(values_.at(i));
    }
    [[nodiscard]] const std::optional<std::string>& optional_text(std::size_t i) const {
        return std::get<std::optional<std::string>>(values_.at(i));
    }
    [[nodiscard]] bool boolean(std::size_t i) const { return std::get<bool>(values_.at(i)); }
    [[nodiscard]] const std::vector<std::string>& texts(std::size_t i) const {
        return std::get<std::vector<std::string>>(values_.at(i));
    }
    [[nodiscard]] const nlohmann::json& record(std::size_t i) const {
        return std::get<nlohmann::json>(values_.at(i));
    }
    [[nodiscard]] const AccountPatch& patch(std::size_t i) const {
        return std::get<AccountPatch>(values_.at(i));
    }

private:
    std::vector<Arg> values_;
};

// Everything a command body receives. `core` is null only for the commands that need none.
// The body and headers may carry a password or a secret, so they are zeroed when the call ends.
struct Call {
    std::shared_ptr<Core> core;
    Host& host;
    Request request;
    Args args;
    // A body that writes its answer's JSON text itself (the codes, every second) leaves it here
    // and answers with a success whose value is not used.
    std::optional<std::string> written{};

    ~Call();
};

// Zeroes every text inside a parsed value (a request body may hold a password).
void cleanse_texts(nlohmann::json& value);
// The same for an answer (a setup key, say).
void cleanse_texts(nlohmann::ordered_json& value);

// A database failure as the pages see it: "storage"; the database's own error is dropped.
[[nodiscard]] std::string db(const DbError& error);

// The request's raw byte body; a JSON body, whatever it holds, is "badRequest".
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> raw_bytes(const Request& request);

// After a command changed accounts or groups: republishes the AutoFill list, tells the pages
// and asks for a backup upload. The publication runs off the caller's thread, and both it and
// the "vault-changed" event are coalesced over a burst of changes: at most one publication per
// PUBLISH_INTERVAL and one event per EVENT_INTERVAL, the first event at once, and every change
// followed by a publication that read it and by an event.
void changed(Core& core, Host& host);
inline constexpr std::chrono::milliseconds PUBLISH_INTERVAL{1000};
inline constexpr std::chrono::milliseconds EVENT_INTERVAL{500};
// The same for one add of a run (an import's drafts, added one request after another): while
// `more_to_come` (drafts are still held), the publication and the event wait for the run's
// end, the next change without it, or RUN_HOLD after the last add, whichever comes first.
void changed_in_run(Core& core, Host& host, bool more_to_come);
inline constexpr std::chrono::milliseconds RUN_HOLD{2000};

// Returns once the publications and events owed for earlier changes are done, doing them
// now rather than at the end of their interval (at quit, and where a test needs the result).
void settle_changes(Core& core);
// Makes the owed publication and ends the feed's worker; from then on a change publishes at
// once, on the caller's thread, and sends no event. For Core::stop.
void stop_changes(Core& core);

// The body of a reorder command: each row named in the first argument (a list of ids) gets its
// place in that list as its sort order, in one transaction, and the change is announced.
// `update` takes the id as ?1 and the place as ?2; `bind_more` binds whatever else it takes.
[[nodiscard]] Outcome reorder_rows(Call& call, std::string_view update,
                                   const std::function<void(Statement&)>& bind_more = {});

}  // namespace zentoka::commands

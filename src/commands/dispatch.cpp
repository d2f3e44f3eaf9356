#include "commands/dispatch.hpp"

#include <openssl/crypto.h>

#include <array>
#include <span>
#include <utility>

#include "backup/mod.hpp"
#include "commands/accounts.hpp"
#include "commands/backup.hpp"
#include "commands/common.hpp"
#include "commands/copy.hpp"
#include "commands/groups.hpp"
#include "commands/icons.hpp"
#include "commands/lock.hpp"
#include "commands/quick_access.hpp"
#include "commands/scan.hpp"
#include "commands/state.hpp"
#include "commands/wipe.hpp"
#include "core.hpp"
#include "host.hpp"
#include "json.hpp"
#include "runtime.hpp"
#include "secret.hpp"
#include "secure_memory.hpp"
#include "text.hpp"

namespace zentoka::commands {

namespace {

// Choice and Input are the records of add_from_draft and add_manual: read in full here, like
// every other argument, so a malformed one fails before the lock guard.
enum class Type { Text, TextOrNull, Boolean, Texts, Record, Choice, Input, Patch };

// The position in a command's list is the index its body passes to Args: with KEY_VALUE, "key" is
// text(0) and "value" is text(1). Reordering a list or changing a type therefore means changing
// the body too, since Args throws when the stored alternative is not the one asked for.
struct ArgSpec {
    std::string_view key;
    Type type;
};

// Main: on the main thread. Task: on the task pool. Waits: on the blocking pool, for the
// commands that wait on the user with no time limit (the sign-in window), so an open window
// never holds a task worker.
enum class Runs { Main, Task, Waits };

using Body = Outcome (*)(Call&);

struct Command {
    std::string_view name;
    std::span<const ArgSpec> args;
    Runs runs;
    // serve dereferences the Core for this check, so a row that sets guard must set needs_core as
    // well.
    bool guard;
    bool needs_core;
    Body body;
};

constexpr std::array<ArgSpec, 0> NONE{};
constexpr std::array ID{ArgSpec{"id", Type::Text}};
constexpr std::array LOCK{ArgSpec{"lock", Type::Boolean}};
constexpr std::array ENABLED{ArgSpec{"enabled", Type::Boolean}};
constexpr std::array KEY_VALUE{ArgSpec{"key", Type::Text}, ArgSpec{"value", Type::Text}};
constexpr std::array TEXT{ArgSpec{"text", Type::Text}};
constexpr std::array CHOICE{ArgSpec{"choice", Type::Choice}};
constexpr std::array DRAFT_ID{ArgSpec{"draftId", Type::Text}};
constexpr std::array INPUT{ArgSpec{"input", Type::Input}};
constexpr std::array ID_PATCH{ArgSpec{"id", Type::Text}, ArgSpec{"patch", Type::Patch}};
constexpr std::array COLOR{ArgSpec{"color", Type::Text}};
constexpr std::array ID_SYMBOL_COLOR{ArgSpec{"id", Type::Text}, ArgSpec{"symbol", Type::Text},
                                     ArgSpec{"color", Type::Text}};
constexpr std::array IDS{ArgSpec{"ids", Type::Texts}};
constexpr std::array NAME_COLOR{ArgSpec{"name", Type::Text}, ArgSpec{"color", Type::Text}};
constexpr std::array ID_NAME_COLOR{ArgSpec{"id", Type::Text}, ArgSpec{"name", Type::Text},
                                   ArgSpec{"color", Type::Text}};
constexpr std::array SHORTCUT{ArgSpec{"shortcut", Type::TextOrNull}};
constexpr std::array PAUSED{ArgSpec{"paused", Type::Boolean}};
constexpr std::array PASSWORD{ArgSpec{"password", Type::Text}};

constexpr Runs MAIN = Runs::Main;
constexpr Runs TASK = Runs::Task;
constexpr Runs WAITS = Runs::Waits;

// name, arguments, where it runs, lock guard, needs Core, body.
const std::array<Command, 42> COMMANDS{{
    {"state", NONE, MAIN, false, true, state},
    {"unlock", NONE, TASK, false, true, unlock},
    {"lock", NONE, MAIN, false, true, lock},
    {"finish_onboarding", LOCK, TASK, false, true, finish_onboarding},
    {"set_lock_enabled", ENABLED, TASK, true, true, set_lock_enabled},
    {"set_setting", KEY_VALUE, MAIN, true, true, set_setting},
    {"vault", NONE, MAIN, true, true, vault},
    {"codes", NONE, MAIN, true, true, codes},
    {"copy_code", ID, MAIN, true, true, copy_code},
    {"next_hotp", ID, MAIN, true, true, next_hotp},
    {"parse_text", TEXT, MAIN, true, true, parse_text},
    {"scan_image", NONE, MAIN, true, true, scan_image},
    {"scan_screen", NONE, TASK, true, true, scan_screen},
    {"import_file", NONE, TASK, true, true, import_file},
    {"add_from_draft", CHOICE, MAIN, true, true, add_from_draft},
    {"discard_draft", DRAFT_ID, MAIN, false, true, discard_draft},
    {"add_manual", INPUT, MAIN, true, true, add_manual},
    {"update_account", ID_PATCH, MAIN, true, true, update_account},
    {"set_icon", NONE, MAIN, true, true, set_icon},
    {"clear_icon", ID, MAIN, true, true, clear_icon},
    {"symbol_icons", COLOR, MAIN, false, false, symbol_icons},
    {"set_symbol_icon", ID_SYMBOL_COLOR, MAIN, true, true, set_symbol_icon},
    {"delete_account", ID, MAIN, true, true, delete_account},
    {"reorder", IDS, MAIN, true, true, reorder},
    {"add_group", NAME_COLOR, MAIN, true, true, add_group},
    {"update_group", ID_NAME_COLOR, MAIN, true, true, update_group},
    {"delete_group", ID, MAIN, true, true, delete_group},
    {"reorder_groups", IDS, MAIN, true, true, reorder_groups},
    {"reveal_secret", ID, TASK, true, true, reveal_secret},
    {"delete_everything", NONE, TASK, true, true, delete_everything},
    {"hide_quick", NONE, MAIN, false, false, hide_quick},
    {"set_quick_shortcut", SHORTCUT, MAIN, true, true, set_quick_shortcut},
    {"pause_quick_shortcut", PAUSED, MAIN, false, true, pause_quick_shortcut},
    {"open_main", NONE, MAIN, false, false, open_main},
    {"backup_state", NONE, MAIN, false, true, backup_state},
    {"backup_sign_in", NONE, WAITS, false, true, backup_sign_in},
    {"backup_create_password", PASSWORD, TASK, true, true, backup_create_password},
    {"backup_unlock", PASSWORD, TASK, true, true, backup_unlock},
    {"backup_change_password", PASSWORD, TASK, true, true, backup_change_password},
    {"backup_now", NONE, TASK, true, true, backup_now},
    {"backup_sign_out", NONE, TASK, false, true, backup_sign_out},
    {"backup_delete", NONE, WAITS, false, true, backup_delete},
}};

// Exact, case-sensitive match. The pointer refers to the static table, so it stays valid inside a
// job that runs later on another thread.
const Command* find(std::string_view name) {
    for (const auto& command : COMMANDS) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

bool is_raw(const Request& request) { return request.content_type == "application/octet-stream"; }

// The failure text for an argument that is missing or cannot be decoded.
std::string arg_failure(std::string_view command, std::string_view key, std::string_view why) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(why);
}

// The reason part of arg_failure's text when a value is present but has the wrong JSON type.
std::string_view expected_text(Type type) {
    switch (type) {
        case Type::Text:
            return "invalid type: expected a string";
        case Type::TextOrNull:
            return "invalid type: expected a string or null";
        case Type::Boolean:
            return "invalid type: expected a boolean";
        case Type::Texts:
            return "invalid type: expected a list of strings";
        case Type::Record:
        case Type::Choice:
        case Type::Input:
        case Type::Patch:
            return "invalid type: expected an object";
    }
    return "invalid type";
}

// A null pointer means the key was absent, which is not the same as a JSON null: for a Text
// argument the first gives "missing required key", the second "expected a string".
std::expected<Arg, std::string> decode(const nlohmann::json* value, Type type) {
    using Json = nlohmann::json;
    auto wrong = [&] { return std::unexpected(std::string(expected_text(type))); };
    if (value == nullptr) {
        // An absent key and an explicit null both decode to an empty optional, so a command cannot
        // tell them apart.
        if (type == Type::TextOrNull) return Arg(std::optional<std::string>());
        return std::unexpected(std::string("missing required key"));
    }
    switch (type) {
        case Type::Text:
            if (!value->is_string()) return wrong();
            return Arg(value->get<std::string>());
        case Type::TextOrNull:
            if (value->is_null()) return Arg(std::optional<std::string>());
            if (!value->is_string()) return wrong();
            // Wrapped by hand: a bare string would be stored as the plain text alternative, and
            // optional_text() would then throw.
            return Arg(std::optional<std::string>(value->get<std::string>()));
        case Type::Boolean:
            if (!value->is_boolean()) return wrong();
            return Arg(value->get<bool>());
        case Type::Texts: {
            if (!value->is_array()) return wrong();
            std::vector<std::string> texts;
            for (const Json& item : *value) {
                // One item that is not a string rejects the whole list; an empty array is accepted
                // as an empty list.
                if (!item.is_string()) return wrong();
                texts.push_back(item.get<std::string>());
            }
            return Arg(std::move(texts));
        }
        case Type::Record:
            // The record's own reader checks its members when its command is served.
            if (!value->is_object() && !value->is_array()) return wrong();
            return Arg(Json(*value));
        case Type::Choice: {
            // Parsed here only to check it. The JSON form is what gets stored, so the body reads
            // it through record().
            auto choice = choice_from_json(*value);
            if (!choice) return std::unexpected(choice.error());
            // Parentheses, not braces: brace initialisation can wrap the value in a one-element
            // array.
            return Arg(Json(*value));
        }
        case Type::Input: {
            auto input = input_from_json(*value);
            if (!input) return std::unexpected(input.error());
            return Arg(Json(*value));
        }
        case Type::Patch: {
            // Unlike a choice or an input, a patch is stored in its decoded form, so the body
            // takes it from patch().
            auto patch = patch_from_json(*value);
            if (!patch) return std::unexpected(patch.error());
            return Arg(std::move(*patch));
        }
    }
    return wrong();
}

// The reply to a command's outcome. An answer may carry a setup key: our copy of it is zeroed
// here, before the reply goes, since the page may lock the moment it has the reply.
Reply answer(Outcome outcome) {
    if (!outcome) return Reply::error(std::move(outcome.error()));
    std::string text;
    {
        // The writer grows its text as it goes, and what it outgrows (part of a setup key,
        // say) is freed unwiped.
        const secure_memory::WipeFreed wipe;
        text = outcome->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        cleanse_texts(*outcome);
        *outcome = nullptr;
    }
    return Reply::json(std::move(text));
}

// Decoding, guard and body of one request, on the thread the command runs on.
void serve(const Command& command, std::shared_ptr<Core> core, Host& host, Request request,
           const Respond& respond) {
    Call call{nullptr, host, std::move(request), {}};

    // Only a command with arguments reads a JSON body; the others ignore what was sent.
    nlohmann::json body;  // null: no JSON arguments
    if (!command.args.empty() && !is_raw(call.request) && !call.request.body.empty()) {
        auto parsed = json::parse(call.request.body);
        if (!parsed) {
            return respond(Reply::error(arg_failure(command.name, command.args.front().key, parsed.error())));
        }
        body = std::move(*parsed);
    }
    for (const ArgSpec& spec : command.args) {
        const nlohmann::json* value = nullptr;
        if (body.is_object()) {
            if (auto found = body.find(spec.key); found != body.end()) value = &*found;
        }
        auto arg = decode(value, spec.type);
        if (!arg) {
            cleanse_texts(body);
            return respond(Reply::error(arg_failure(command.name, spec.key, arg.error())));
        }
        call.args.push(std::move(*arg));
    }
    cleanse_texts(body);
    if (command.needs_core) {
        if (!core) return respond(Reply::error(arg_failure(command.name, "core", "state not managed")));
        call.core = std::move(core);
    }

    if (command.guard) {
        if (auto unlocked = backup::ensure_unlocked(*call.core); !unlocked) {
            return respond(Reply::error(unlocked.error()));
        }
    }
    Outcome outcome = command.body(call);
    // Before the answer, not after it: once answered, the page may lock at once, and what the
    // command read (a file, a link, a key) must be gone by then, from the frames it used below
    // this one and from the request it came in.
    secure_memory::scrub_stack();
    OPENSSL_cleanse(call.request.body.data(), call.request.body.size());
    call.request.body.clear();
    Reply reply =
        outcome && call.written ? Reply::json(std::move(*call.written)) : answer(std::move(outcome));
    // The arguments (a link, a typed key) go before the reply too, and so does what the
    // answer's own writing left on the stack.
    { const Args gone = std::move(call.args); }
    secure_memory::scrub_stack();
    respond(std::move(reply));
}

}  // namespace

std::string not_found_text(std::string_view command) {
    // The name is the page's: echoed only when it is short, readable text.
    if (command.size() > MAX_ECHOED_NAME || text::sanitize_utf8(command) != command)
        return "command not found";
    return "command " + std::string(command) + " not found";
}

bool dispatch(std::shared_ptr<Core> core, Host& host, Request request, Respond respond) {
    const Command* command = find(request.command);
    if (command == nullptr) return false;
    if (command->runs != Runs::Main) {
        // A task holds a ticket of Core's while it runs, so Core::stop waits for it; one that
        // starts after the stop is answered without running.
        auto job = [command, core = std::move(core), &host, request = std::move(request),
                    respond = std::move(respond)]() mutable {
            TaskGroup::Ticket ticket = core ? core->tasks->enter() : TaskGroup::Ticket();
            if (core && !ticket) return respond(Reply::error(std::string(text(Error::Unavailable))));
            // A copy: the job keeps its own reference until after the ticket is given back, so
            // Core never goes (and waits for that ticket) inside the job.
            serve(*command, core, host, std::move(request), respond);
        };
        if (command->runs == Runs::Waits) {
            runtime::spawn_blocking(std::move(job));
        } else {
            runtime::spawn(std::move(job));
        }
    } else {
        serve(*command, std::move(core), host, std::move(request), respond);
    }
    return true;
}

void handle(std::shared_ptr<Core> core, Host& host, Request request, Respond respond) {
    // Copied first, because the call below moves the request away even when no command matches,
    // and the name is still needed for the error text.
    const std::string name = request.command;
    // dispatch() leaves `respond` untouched when it declines the request.
    Respond keep = respond;
    if (!dispatch(std::move(core), host, std::move(request), std::move(respond))) {
        keep(Reply::error(not_found_text(name)));
    }
}

}  // namespace zentoka::commands

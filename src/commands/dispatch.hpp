#pragma once
// The command dispatcher: matches the command name, decodes the arguments, runs the lock
// guard and the body on the main thread or as a task, and answers exactly once.

#include <memory>
#include <string>
#include <string_view>

#include "commands/ipc.hpp"

namespace zentoka {
class Core;
class Host;
}  // namespace zentoka

namespace zentoka::commands {

// Serves one request, on the main thread. False, with nothing answered, when the name is not
// one of the commands (compared exactly, letter case included). A main-thread command is
// answered before this returns; a task command is answered from its task. `core` is null
// before start-up has handed it over.
bool dispatch(std::shared_ptr<Core> core, Host& host, Request request, Respond respond);

// dispatch(), answering a name that is not a command with not_found_text().
void handle(std::shared_ptr<Core> core, Host& host, Request request, Respond respond);

// The answer to a name that is not a command; it names the command only when the name is
// valid UTF-8 of at most MAX_ECHOED_NAME bytes.
inline constexpr std::size_t MAX_ECHOED_NAME = 64;
[[nodiscard]] std::string not_found_text(std::string_view command);

}  // namespace zentoka::commands

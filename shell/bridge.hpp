#pragma once
// The rules of the ipc:// command bridge that do not need a web view: which requests it takes,
// how a request is read and how an answer is framed.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "commands/ipc.hpp"

namespace zentoka::shell::bridge {

// The only origin whose pages may call the bridge.
inline constexpr std::string_view app_origin = "app://localhost";
// Bodies above this are refused before they reach a command (imports stop at 32 MiB themselves).
inline constexpr std::size_t max_body = 64 * 1024 * 1024;

// The command name of "ipc://localhost/<percent-encoded name>", or none for any other form.
[[nodiscard]] std::optional<std::string> command_name(std::string_view uri);

// Whether the Origin header (absent: none) is the app's own.
[[nodiscard]] bool origin_allowed(const std::optional<std::string>& origin);

// "application/json" when the request's Content-Type says JSON, else "application/octet-stream".
[[nodiscard]] std::string body_type(std::string_view content_type_header);

// Platform commands of the shell ("plugin:window|hide") as opposed to application commands.
[[nodiscard]] bool is_platform_command(std::string_view name);

// Event names: 1 to 128 characters of ASCII letters, digits, '-', '/', ':' and '_'.
[[nodiscard]] bool valid_event_name(std::string_view name);

// The "event" member of a listen/unlisten body, when it is a valid event name.
[[nodiscard]] std::optional<std::string> event_argument(std::string_view json_body);

struct HttpAnswer {
    int status = 200;
    std::string content_type;
    std::string body;
};

// 200 with the JSON text for success, 400 with the error text otherwise.
[[nodiscard]] HttpAnswer frame(const commands::Reply& reply);
// The shell's own refusals and failures: a status with a plain-text reason.
[[nodiscard]] HttpAnswer failure(int status, std::string text);

}  // namespace zentoka::shell::bridge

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
// Platform commands take at most a short JSON object ({"event": <name of up to 128 characters>}).
inline constexpr std::size_t max_platform_body = 256;
// Failure texts name a command only when it is valid UTF-8 of at most this many bytes.
inline constexpr std::size_t max_named_command = 64;

// The bridge script marks every request it sends with this header (value "bytes"): its body
// is text or bytes. A body that still refers to a Blob cannot be read safely in this process
// (WebKitGTK's webkit_uri_scheme_request_get_http_body dereferences a blob registry that only
// exists in the network process), so the shell reads no body without the mark.
inline constexpr std::string_view body_mark_header = "x-zentoka-body";
inline constexpr std::string_view body_mark_value = "bytes";

// The command name of "ipc://localhost/<percent-encoded name>", or none for any other form.
[[nodiscard]] std::optional<std::string> command_name(std::string_view uri);

// Whether a command name may be called: not empty, no control characters.
[[nodiscard]] bool valid_command_name(std::string_view name);

// Whether the Origin header (absent: none) is the app's own.
[[nodiscard]] bool origin_allowed(const std::optional<std::string>& origin);

// "application/json" when the request's Content-Type says JSON, else "application/octet-stream".
[[nodiscard]] std::string body_type(std::string_view content_type_header);

// Platform commands of the shell ("plugin:window|hide") as opposed to application commands.
[[nodiscard]] bool is_platform_command(std::string_view name);

// Event names: 1 to 128 characters of ASCII letters, digits, '-', '/', ':' and '_'.
[[nodiscard]] bool valid_event_name(std::string_view name);

// The "event" member of a listen/unlisten body, when it is a valid event name; none for a
// body over max_platform_body, which is not parsed at all.
[[nodiscard]] std::optional<std::string> event_argument(std::string_view json_body);

// "<text>: <name>", or the text alone when the name is too long or not valid UTF-8 (a page's
// bytes are never echoed back whole).
[[nodiscard]] std::string naming(std::string_view text, std::string_view name);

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

/*
 * Judges bridge requests and words their answers without touching a GTK object. A request's
 * address, origin, content type and event body are each read by a function here, and a command's
 * reply or a refusal becomes an HttpAnswer. Results depend on the arguments alone, so no order of
 * calls is needed.
 */
#include "shell/bridge.hpp"

#include <glib.h>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace zentoka::shell::bridge {

namespace {

constexpr std::string_view prefix = "ipc://localhost/";

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> command_name(std::string_view uri) {
    if (!uri.starts_with(prefix)) return std::nullopt;
    std::string_view rest = uri.substr(prefix.size());
    // A query or fragment is not part of any command; refuse rather than guess.
    if (rest.find_first_of("?#/") != std::string_view::npos) return std::nullopt;
    std::string name;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        char c = rest[i];
        if (c == '%') {
            // Both digits must lie inside the text: in "a%4" the percent sign is at 1, and 1 + 2
            // equals the size 3, so the name is refused.
            if (i + 2 >= rest.size()) return std::nullopt;
            const int hi = hex_value(rest[i + 1]);
            const int lo = hex_value(rest[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            // "%7C" gives 7 * 16 + 12 = 124, the character '|'.
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        name += c;
    }
    // Checked after decoding, so that "%0A" is caught as a control character.
    if (!valid_command_name(name)) return std::nullopt;
    return name;
}

bool valid_command_name(std::string_view name) {
    // Control characters never name a command.
    return !name.empty() && std::ranges::none_of(name, [](char c) {
        // Without the cast, bytes of UTF-8 sequences would be negative where char is signed, and
        // so count as below 0x20.
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

bool origin_allowed(const std::optional<std::string>& origin) { return origin && *origin == app_origin; }

std::string body_type(std::string_view content_type_header) {
    const auto semicolon = content_type_header.find(';');
    // Without a semicolon substr takes the whole header. "Application/JSON; charset=utf-8" becomes
    // "application/json".
    const auto media = lower(trim(content_type_header.substr(0, semicolon)));
    return media == "application/json" ? "application/json" : "application/octet-stream";
}

bool is_platform_command(std::string_view name) { return name.starts_with("plugin:"); }

bool valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::optional<std::string> event_argument(std::string_view json_body) {
    if (json_body.size() > max_platform_body) return std::nullopt;
    const auto json = nlohmann::json::parse(json_body, nullptr, /*allow_exceptions=*/false);
    // Text that does not parse gives a discarded value, which is no object either, so this test
    // covers both.
    if (!json.is_object()) return std::nullopt;
    const auto it = json.find("event");
    if (it == json.end() || !it->is_string()) return std::nullopt;
    auto name = it->get<std::string>();
    if (!valid_event_name(name)) return std::nullopt;
    return name;
}

std::string naming(std::string_view text, std::string_view name) {
    std::string out(text);
    if (name.size() <= max_named_command &&
        g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr) != FALSE) {
        out += ": ";
        out += name;
    }
    return out;
}

HttpAnswer frame(const commands::Reply& reply) {
    if (reply.ok) return {200, "application/json", reply.body};
    return {400, "text/plain; charset=utf-8", reply.body};
}

HttpAnswer failure(int status, std::string text) {
    return {status, "text/plain; charset=utf-8", std::move(text)};
}

}  // namespace zentoka::shell::bridge

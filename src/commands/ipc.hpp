#pragma once
// One command from a page and its answer, as the window bridge and the test host carry them.

#include <functional>
#include <map>
#include <string>

namespace zentoka::commands {

struct Request {
    // Label of the calling window ("main" or "quick"), taken from the web view that sent
    // the request, never from anything the page wrote.
    std::string window;
    // The command name as sent (case preserved, so wrong-case names can be refused).
    std::string command;
    // "application/json" for JSON arguments, "application/octet-stream" for raw bytes.
    std::string content_type;
    std::string body;
    // Header names in lower case ("x-import-password", "x-account-id", ...).
    std::map<std::string, std::string> headers;
};

struct Reply {
    bool ok = true;
    // ok: the JSON text of the result ("null" for no value); otherwise the error text.
    std::string body;

    [[nodiscard]] static Reply json(std::string text) { return {true, std::move(text)}; }
    [[nodiscard]] static Reply error(std::string text) { return {false, std::move(text)}; }
};

// Answers one request; exactly once, from any thread (the bridge marshals to its own).
using Respond = std::function<void(Reply)>;

}  // namespace zentoka::commands

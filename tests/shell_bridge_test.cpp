// The command bridge's request rules: command names from URIs, origins, body types, event
// names and the framing of answers.

#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zentoka::shell::bridge {
namespace {

TEST(ShellBridge, CommandNameComesOnlyFromTheBridgeEndpoint) {
    struct Case {
        const char* uri;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"ipc://localhost/state", "state"},
        {"ipc://localhost/import_file", "import_file"},
        // Case is kept so the dispatcher can refuse wrong-case names.
        {"ipc://localhost/State", "State"},
        {"ipc://localhost/plugin%3Aevent%7Clisten", "plugin:event|listen"},
        {"ipc://localhost/plugin:window|hide", "plugin:window|hide"},
        {"ipc://localhost/", std::nullopt},
        {"ipc://localhost", std::nullopt},
        {"ipc://elsewhere/state", std::nullopt},
        {"ipc://localhost.evil/state", std::nullopt},
        {"app://localhost/state", std::nullopt},
        {"ipc://localhost/a/b", std::nullopt},
        {"ipc://localhost/state?x=1", std::nullopt},
        {"ipc://localhost/state#x", std::nullopt},
        {"ipc://localhost/%zzstate", std::nullopt},
        {"ipc://localhost/state%4", std::nullopt},
        {"ipc://localhost/sta%0Ate", std::nullopt},
        {"ipc://localhost/%2F", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(command_name(c.uri), c.name);
    }
}

// The origin is compared as a whole text with no normalising, so a trailing slash, a port or
// capital letters are enough to refuse it. The text "null" is what browsers send for an opaque
// origin.
TEST(ShellBridge, OnlyTheAppOriginIsAllowed) {
    EXPECT_TRUE(origin_allowed(std::string("app://localhost")));
    for (const char* origin : {"app://localhost/", "http://localhost", "null", "", "APP://localhost",
                               "app://localhost:80", "http://ipc.localhost"}) {
        SCOPED_TRACE(origin);
        EXPECT_FALSE(origin_allowed(std::string(origin)));
    }
    // A request without an origin is refused like one with a wrong origin.
    EXPECT_FALSE(origin_allowed(std::nullopt));
}

TEST(ShellBridge, BodyTypeIsJsonOnlyWhenTheRequestSaysSo) {
    struct Case {
        const char* header;
        const char* type;
    };
    // There are two possible answers. Parameters after the semicolon are dropped, surrounding
    // spaces trimmed and case ignored before the whole type is compared, so " Application/JSON
    // ;charset=UTF-8" is JSON while "application/jsonx" is not.
    const Case cases[] = {
        {"application/json", "application/json"},
        {"application/json; charset=utf-8", "application/json"},
        {" Application/JSON ;charset=UTF-8", "application/json"},
        {"application/octet-stream", "application/octet-stream"},
        {"text/plain;charset=UTF-8", "application/octet-stream"},
        {"application/jsonx", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(body_type(c.header), c.type);
    }
}

TEST(ShellBridge, PlatformCommandsAreTheShellsOwn) {
    EXPECT_TRUE(is_platform_command("plugin:event|listen"));
    EXPECT_TRUE(is_platform_command("plugin:window|close"));
    EXPECT_FALSE(is_platform_command("state"));
    // The prefix is matched in lower case, which fits command_name handing names on with their
    // case kept.
    EXPECT_FALSE(is_platform_command("Plugin:window|hide"));
}

TEST(ShellBridge, EventArgumentMustBeAValidName) {
    struct Case {
        std::string body;
        std::optional<std::string> event;
    };
    // A name has 1 to 128 characters: letters, digits and marks such as / : _ and -, but no space
    // and nothing outside ASCII. 128 letters pass and 129 do not. The padded body comes to 274
    // bytes and is refused although its event name alone would pass.
    const Case cases[] = {
        {R"({"event":"vault-changed"})", "vault-changed"},
        {R"({"event":"quick-opened","handler":3})", "quick-opened"},
        {R"({"event":"a/b:c_d-1"})", "a/b:c_d-1"},
        {R"({"event":""})", std::nullopt},
        {R"({"event":"bad name"})", std::nullopt},
        {R"({"event":"ä"})", std::nullopt},
        {R"({"event":")" + std::string(129, 'a') + R"("})", std::nullopt},
        {R"({"event":")" + std::string(128, 'a') + R"("})", std::string(128, 'a')},
        {R"({"event":1})", std::nullopt},
        {R"({"name":"vault-changed"})", std::nullopt},
        {R"(["vault-changed"])", std::nullopt},
        {"not json", std::nullopt},
        {"", std::nullopt},
        // Over max_platform_body: refused unparsed, however well formed.
        {R"({"event":"vault-changed","pad":")" + std::string(240, ' ') + R"("})", std::nullopt},
        {std::string(130, '[') + std::string(130, ']'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(event_argument(c.body), c.event);
    }
}

TEST(ShellBridge, FailuresNameOnlyShortReadableCommands) {
    struct Case {
        std::string name;
        std::string text;
    };
    // The name is added when it has at most 64 bytes and is valid UTF-8; otherwise the bare text
    // remains. "\xc3" is the first half of a two-byte character and drops the name, while
    // "\xc3\xa4" is complete and keeps it.
    const Case cases[] = {
        {"plugin:window|close", "not permitted: plugin:window|close"},
        {std::string(64, 'x'), "not permitted: " + std::string(64, 'x')},
        {std::string(65, 'x'), "not permitted"},
        {std::string(1 << 20, 'x'), "not permitted"},
        {"plugin:\xff\xfe", "not permitted"},
        {"plugin:\xc3", "not permitted"},
        {"plugin:\xc3\xa4", "not permitted: plugin:\xc3\xa4"},
    };
    for (const auto& c : cases) {
        // Cuts the trace to 80 bytes, since one of the names is a mebibyte long.
        SCOPED_TRACE(c.name.substr(0, 80));
        EXPECT_EQ(naming("not permitted", c.name), c.text);
    }
}

TEST(ShellBridge, AnswersAreFramedAsJsonOrErrorText) {
    const auto ok = frame(commands::Reply::json(R"({"locked":true})"));
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.content_type, "application/json");
    EXPECT_EQ(ok.body, R"({"locked":true})");

    // The error text becomes the body as it is, not wrapped in JSON, so the caller tells it from
    // an answer by the status and the content type.
    const auto error = frame(commands::Reply::error("importPasswordRequired:aegis"));
    EXPECT_EQ(error.status, 400);
    EXPECT_EQ(error.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(error.body, "importPasswordRequired:aegis");
}

}  // namespace
}  // namespace zentoka::shell::bridge

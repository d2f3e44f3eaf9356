/*
 * Checks both ends of the command-line host: words parsed into a request, and outcomes written as
 * single JSON lines. Parsing either gives a complete request or refuses with a non-empty message,
 * and the tables hold both kinds of input.
 */
#include "host/host.hpp"

#include <gtest/gtest.h>

using namespace zentoka::autofill_ext;
using namespace zentoka::autofill_host;

TEST(HostArguments, RequestsFromTheCommandLine) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> services;
        std::optional<std::string> record;
        std::optional<CredentialRequestType> type;
        bool withoutUI;
    };
    using T = CredentialRequestType;
    // No words at all is a valid, empty request. A record without a type implies oneTimeCode, as
    // the "id-1" rows show, and "--" ends the options, so "--odd-service" after it is taken as a
    // service.
    const Case cases[] = {
        {{"https://example.com/login", "example.com"},
         {"https://example.com/login", "example.com"},
         {},
         {},
         false},
        {{}, {}, {}, {}, false},
        {{"--record", "id-1", "example.com"}, {"example.com"}, "id-1", T::oneTimeCode, false},
        {{"--type", "password", "example.com"}, {"example.com"}, {}, T::password, false},
        {{"--type", "passkey-assertion", "x"}, {"x"}, {}, T::passkeyAssertion, false},
        {{"--without-ui", "--record", "id-1", "x"}, {"x"}, "id-1", T::oneTimeCode, true},
        {{"--", "--odd-service"}, {"--odd-service"}, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        std::string error;
        auto parsed = parseArguments(c.args, error);
        ASSERT_TRUE(parsed.has_value()) << error;
        EXPECT_EQ(parsed->services, c.services);
        EXPECT_EQ(parsed->record, c.record);
        EXPECT_EQ(parsed->type, c.type);
        EXPECT_EQ(parsed->withoutUserInteraction, c.withoutUI);
    }
}

TEST(HostArguments, Refusals) {
    // Covers options whose value is absent, an unknown type and an unknown option. Two services
    // next to a record are refused although one is accepted, and "--without-ui" alone is refused
    // although an empty command line is not.
    const std::vector<std::vector<std::string>> refused = {
        {"--record"},     {"--type", "ticket", "x"}, {"--record", "id", "a", "b"},
        {"--without-ui"}, {"--colour", "x"},         {"--type"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(testing::PrintToString(args));
        std::string error;
        EXPECT_FALSE(parseArguments(args, error).has_value());
        EXPECT_FALSE(error.empty());
    }
}

TEST(HostArguments, AnswerLines) {
    // The code travels as a JSON string; as a number, 012345 would lose its leading zero.
    EXPECT_EQ(completionLine("012345"), R"({"result":"oneTimeCode","code":"012345"})");
    EXPECT_EQ(
        cancellationLine(ExtensionErrorCode::userCanceled),
        R"({"result":"cancelled","errorDomain":"ASExtensionErrorDomain","errorCode":1,"error":"userCanceled"})");
    EXPECT_EQ(
        cancellationLine(ExtensionErrorCode::userInteractionRequired),
        R"({"result":"cancelled","errorDomain":"ASExtensionErrorDomain","errorCode":100,"error":"userInteractionRequired"})");
    EXPECT_EQ(
        cancellationLine(ExtensionErrorCode::failed),
        R"({"result":"cancelled","errorDomain":"ASExtensionErrorDomain","errorCode":0,"error":"failed"})");
}

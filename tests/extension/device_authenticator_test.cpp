/*
 * Checks how the device authenticator turns an authentication context's answers into its own
 * outcomes. A script shared by the contexts supplies availability, biometry type and prompt
 * replies, and records prompts, reasons, fallback titles and contexts made. The tests cover the
 * mapping of error codes, the path that ends before a prompt, the use of a new context per call,
 * and the translation of biometry types.
 */
#include "ZentokaSecurity/device_authenticator.hpp"

#include <gtest/gtest.h>

#include "doubles/scripted_authentication.hpp"

using namespace zentoka::security_ext;
using zentoka::test::AuthenticationScript;
using zentoka::test::scriptedContexts;
using Failure = DeviceAuthenticator::Failure;

namespace {

// An empty result means the callback never ran, which differs from a callback that reported a
// failure. The callback writes to a local by reference, so the script must answer at once: with
// holdReplies set, the reply would come after this function had returned.
std::optional<std::expected<void, Failure>> run(const std::shared_ptr<AuthenticationScript>& script) {
    std::optional<std::expected<void, Failure>> outcome;
    DeviceAuthenticator(scriptedContexts(script)).authenticate("why", [&outcome](auto r) { outcome = r; });
    return outcome;
}

}  // namespace

TEST(DeviceAuthenticator, ReplyCodesMapToFailures) {
    struct Case {
        const char* name;
        AuthenticationScript::Reply reply;
        std::expected<void, Failure> outcome;
    };
    // Codes -2, -3, -4 and -9 count as cancelled, and -5, -6 and -7 as not available; the other
    // codes listed give failed. The last row repeats -2 under another domain and expects failed,
    // so a code has its meaning only together with the LocalAuthentication domain.
    const Case cases[] = {
        {"success", AuthenticationScript::succeed(), {}},
        {"user cancel", AuthenticationScript::fail(-2), std::unexpected(Failure::cancelled)},
        {"user fallback", AuthenticationScript::fail(-3), std::unexpected(Failure::cancelled)},
        {"system cancel", AuthenticationScript::fail(-4), std::unexpected(Failure::cancelled)},
        {"app cancel", AuthenticationScript::fail(-9), std::unexpected(Failure::cancelled)},
        {"passcode not set", AuthenticationScript::fail(-5), std::unexpected(Failure::notAvailable)},
        {"biometry not available", AuthenticationScript::fail(-6), std::unexpected(Failure::notAvailable)},
        {"biometry not enrolled", AuthenticationScript::fail(-7), std::unexpected(Failure::notAvailable)},
        {"authentication failed", AuthenticationScript::fail(-1), std::unexpected(Failure::failed)},
        {"biometry lockout", AuthenticationScript::fail(-8), std::unexpected(Failure::failed)},
        {"invalid context", AuthenticationScript::fail(-10), std::unexpected(Failure::failed)},
        {"not interactive", AuthenticationScript::fail(-1004), std::unexpected(Failure::failed)},
        {"no success, no error", {false, std::nullopt}, std::unexpected(Failure::failed)},
        {"other domain",
         {false, AuthenticationError{"NSOSStatusErrorDomain", -2}},
         std::unexpected(Failure::failed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto script = std::make_shared<AuthenticationScript>();
        script->replies = {c.reply};
        // Comparing an optional with a plain value is false when the optional is empty, so a
        // callback that never ran fails here too.
        EXPECT_EQ(run(script), c.outcome);
        EXPECT_EQ(script->prompts, 1);
        EXPECT_EQ(script->reasons.at(0), "why");
        // One title is recorded per prompt and it is nullopt: the authenticator does set the
        // fallback title, but to no text of its own.
        ASSERT_EQ(script->fallbackTitles.size(), 1u);
        EXPECT_EQ(script->fallbackTitles[0], std::nullopt);
    }
}

TEST(DeviceAuthenticator, NotAvailableWithoutAPrompt) {
    auto script = std::make_shared<AuthenticationScript>();
    script->canEvaluate = false;
    // The callback still runs, with notAvailable, although evaluatePolicy is not reached and the
    // prompt count stays at zero.
    EXPECT_EQ(run(script), std::unexpected(Failure::notAvailable));
    EXPECT_EQ(script->prompts, 0);
    EXPECT_FALSE(DeviceAuthenticator(scriptedContexts(script)).isAvailable());
    // The contexts read the script when asked, so changing it here affects the next query.
    script->canEvaluate = true;
    EXPECT_TRUE(DeviceAuthenticator(scriptedContexts(script)).isAvailable());
}

TEST(DeviceAuthenticator, EveryCallUsesAFreshContextAndPrompt) {
    auto script = std::make_shared<AuthenticationScript>();
    const DeviceAuthenticator authenticator(scriptedContexts(script));
    int successes = 0;
    authenticator.authenticate("a", [&](auto r) { successes += r.has_value(); });
    authenticator.authenticate("b", [&](auto r) { successes += r.has_value(); });
    EXPECT_EQ(successes, 2);
    EXPECT_EQ(script->prompts, 2);
    // Two calls make two contexts, so the availability check and the prompt within one call share
    // a context, while nothing is reused between calls.
    EXPECT_EQ(script->contextsMade, 2);
}

TEST(DeviceAuthenticator, BiometryKinds) {
    struct Case {
        std::int64_t type;
        BiometryKind kind;
    };
    // The values 1, 2 and 4 name a kind. The gap at 3, the value past the end and the negative one
    // check that unknown types fall back to none.
    const Case cases[] = {{0, BiometryKind::none}, {1, BiometryKind::touchID}, {2, BiometryKind::faceID},
                          {3, BiometryKind::none}, {4, BiometryKind::opticID}, {5, BiometryKind::none},
                          {-1, BiometryKind::none}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto script = std::make_shared<AuthenticationScript>();
        script->biometryType = c.type;
        EXPECT_EQ(DeviceAuthenticator(scriptedContexts(script)).biometry(), c.kind);
    }
    EXPECT_EQ(errorCode(Failure::notAvailable), "notAvailable");
}

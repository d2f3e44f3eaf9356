#include "backup/apple.hpp"

#include <gtest/gtest.h>

#include "mock/backup_env.hpp"

namespace zentoka::backup {
namespace {

// A session that answers with a scripted callback (built from the address it was given).
class ScriptedSession : public WebAuthSession {
public:
    // The defaults describe a session that works; a test switches one off to get a particular
    // failure.
    bool is_available = true;
    bool starts = true;
    // Given the authorisation address, the callback (or nullopt and an error code).
    std::function<std::pair<std::optional<std::string>, std::optional<int>>(const std::string&)> answer;
    // Both are stored before starts is looked at, so they are filled in even when the start is
    // refused.
    std::string seen_address;
    std::string seen_scheme;

    bool available() const override { return is_available; }
    bool start(const std::string& address, const std::string& scheme,
               std::function<void(std::optional<std::string>, std::optional<int>)> done) override {
        seen_address = address;
        seen_scheme = scheme;
        // A refused start returns false and never calls done, so the caller has to take the return
        // value as the final answer.
        if (!starts) return false;
        // The callback arrives on the calling thread before start has returned, so the caller must
        // be ready for it before it calls start. An answer must be set by then, as calling an
        // empty std::function throws.
        auto [callback, error] = answer(address);
        done(callback, error);
        done(std::nullopt, 99);  // a second call must change nothing
        return true;
    }
};

// The factory the sign-in asks for its session, handing out the test's own session.
WebAuthFactory lend(WebAuthSession& session) {
    // The factory has to give away ownership through a unique_ptr, while the test wants to read
    // the session afterwards. This wrapper is what gets owned and destroyed; it only forwards to
    // the test's object.
    struct Lent : WebAuthSession {
        WebAuthSession& to;
        explicit Lent(WebAuthSession& s) : to(s) {}
        bool available() const override { return to.available(); }
        bool start(const std::string& address, const std::string& scheme,
                   std::function<void(std::optional<std::string>, std::optional<int>)> done) override {
            return to.start(address, scheme, std::move(done));
        }
    };
    // Only a reference is captured, so the session must outlive the factory and each wrapper made
    // by it.
    return [&session] { return std::make_unique<Lent>(session); };
}

// Takes the text between "name=" and the next '&', so "state" in "&state=s1&nonce=n1" gives "s1".
// For the last parameter find returns npos, and substr cuts the oversized length at the end of the
// string. The value stays percent-encoded, and the name must be present in the address.
std::string param(const std::string& address, const std::string& name) {
    const auto at = address.find(name + "=");
    const auto from = at + name.size() + 1;
    return address.substr(from, address.find('&', from) - from);
}

TEST(AppleSignIn, AuthorisationAddressCarriesItsParametersInOrder) {
    EXPECT_EQ(apple::authorization_address("https://backup.zentoka.app/v1/apple/return", "s1", "n1"),
              "https://appleid.apple.com/auth/authorize?client_id=morveltazentokamac.signin"
              "&redirect_uri=https%3A%2F%2Fbackup.zentoka.app%2Fv1%2Fapple%2Freturn"
              "&response_type=code%20id_token&response_mode=form_post&state=s1&nonce=n1");
    // A space becomes %20 rather than '+', the two UTF-8 bytes of é are escaped one by one as
    // %C3%A9, and '~' passes through unchanged.
    EXPECT_EQ(apple::encode("a b/é~"), "a%20b%2F%C3%A9~");
}

TEST(AppleSignIn, CallbackReadingTable) {
    const std::string state = "0123456789abcdef0123456789abcdef";
    const std::string base = "morveltazentokamac-signin://done?state=" + state;
    // A row with failure set expects that error, and its token and code are not looked at. In the
    // other rows an empty code optional means that the credential must carry no authorisation
    // code.
    struct Case {
        std::string name;
        std::optional<std::string> callback;
        std::optional<int> error;
        std::optional<AppleError> failure;
        std::string token;
        std::optional<std::string> code;
    };
    // Several rows fix which rule wins. The state is checked before the error, so a cancellation
    // with the wrong state is Failed, and an error outweighs a token sent along with it. In
    // "a+b%2Bc%zz" the plus becomes a space, %2B becomes a plus and the malformed %zz stays,
    // giving "a b+c%zz". The scheme must match exactly, including case and "://", while the part
    // after it may be "done" or "x". Without a callback, session error 1 means cancelled and 2
    // means failed.
    const Case cases[] = {
        {"token and code", base + "&id_token=tok&code=c1", {}, {}, "tok", "c1"},
        {"empty code", base + "&id_token=tok&code=", {}, {}, "tok", std::nullopt},
        {"no code", base + "&id_token=tok", {}, {}, "tok", std::nullopt},
        {"plus and escapes", base + "&id_token=a+b%2Bc%zz", {}, {}, "a b+c%zz", std::nullopt},
        {"state twice, last counts",
         "morveltazentokamac-signin://x?state=wrong&id_token=t&state=" + state,
         {},
         {},
         "t",
         std::nullopt},
        {"wrong state",
         "morveltazentokamac-signin://x?state=other&id_token=t",
         {},
         AppleError::Failed,
         "",
         {}},
        {"no state", "morveltazentokamac-signin://x?id_token=t", {}, AppleError::Failed, "", {}},
        {"cancelled by the user",
         base + "&error=user_cancelled_authorize",
         {},
         AppleError::Cancelled,
         "",
         {}},
        {"cancelled, wrong state",
         "morveltazentokamac-signin://x?state=no&error=user_cancelled_authorize",
         {},
         AppleError::Failed,
         "",
         {}},
        {"other error", base + "&error=invalid_request&id_token=t", {}, AppleError::Failed, "", {}},
        {"no token", base + "&code=c", {}, AppleError::Failed, "", {}},
        {"scheme in capitals",
         "MORVELTAZENTOKAMAC-SIGNIN://done?state=" + state + "&id_token=t",
         {},
         AppleError::Failed,
         "",
         {}},
        {"one slash fewer",
         "morveltazentokamac-signin:/done?state=" + state + "&id_token=t",
         {},
         AppleError::Failed,
         "",
         {}},
        {"sheet closed", std::nullopt, 1, AppleError::Cancelled, "", {}},
        {"other session error", std::nullopt, 2, AppleError::Failed, "", {}},
        {"nothing at all", std::nullopt, std::nullopt, AppleError::Failed, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = apple::read_outcome(c.callback, c.error, state);
        if (c.failure) {
            // The assertion has to stop the test here, because calling error() on a result that
            // holds a value is undefined behaviour.
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), *c.failure);
        } else {
            ASSERT_TRUE(got);
            EXPECT_EQ(got->identity_token, c.token);
            EXPECT_EQ(got->authorization_code, c.code);
        }
    }
}

TEST(AppleSignIn, WholeFlowHandsBackTheCredentialAndTheRawNonce) {
    test::BackupHost host;
    ScriptedSession session;
    session.answer = [](const std::string& address) {
        return std::make_pair(std::optional<std::string>("morveltazentokamac-signin://cb?state=" +
                                                         param(address, "state") + "&id_token=idt&code=abc"),
                              std::optional<int>());
    };
    auto result = apple_sign_in(host, lend(session), "https://service.example");
    ASSERT_TRUE(result) << result.error();
    const auto& [credential, raw_nonce] = *result;
    EXPECT_EQ(credential.identity_token, "idt");
    EXPECT_EQ(credential.authorization_code, "abc");
    EXPECT_EQ(raw_nonce.size(), 64U);
    EXPECT_EQ(raw_nonce.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The request carries the hash of the nonce that goes to the service.
    EXPECT_EQ(param(session.seen_address, "nonce"), apple::sha256_hex(raw_nonce));
    EXPECT_EQ(param(session.seen_address, "state").size(), 32U);
    EXPECT_EQ(param(session.seen_address, "redirect_uri"),
              "https%3A%2F%2Fservice.example%2Fv1%2Fapple%2Freturn");
    EXPECT_EQ(session.seen_scheme, "morveltazentokamac-signin");
}

TEST(AppleSignIn, SessionProblemsTable) {
    struct Case {
        std::string name;
        bool available;
        bool starts;
        std::string error;
    };
    const Case cases[] = {
        {"no session on this system", false, true, "appleUnavailable"},
        {"start refused", true, false, "appleFailed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::BackupHost host;
        ScriptedSession session;
        session.is_available = c.available;
        session.starts = c.starts;
        auto result = apple_sign_in(host, lend(session), "https://service.example");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
}

}  // namespace
}  // namespace zentoka::backup

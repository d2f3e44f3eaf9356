/*
 * Drives the autofill model through a ModelWorld, which supplies the entries, secrets, clock and
 * authentication replies and records the prompts, secret reads and completed codes. Tests put
 * their data into the world before they ask it for a model, then act on the model and read the
 * results from both. Control runs from unlock() through a prompt and its reply to the unlocked
 * phase, and only then can an entry give a code that completes the request. Tests that look at the
 * state between prompt and reply hold the reply back and release it by hand.
 */
#include "ZentokaAutoFill/autofill_model.hpp"

#include <gtest/gtest.h>

#include "doubles/model_world.hpp"

using namespace zentoka::autofill_ext;
using zentoka::test::AuthenticationScript;
using zentoka::test::entry;
using zentoka::test::kRfcSecret;
using zentoka::test::ModelWorld;

namespace {
// Keeps the order of the entries, so comparing the result checks the order of a list as well as
// its members.
std::vector<std::string> ids(const std::vector<AutoFillEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
}
}  // namespace

TEST(Host, NormalisesAddressesAndDomains) {
    struct Case {
        const char* in;
        const char* host;
    };
    // The result is the bare host in lower case: surrounding blanks, scheme, user, port and path
    // all go, and a scheme is not required. For an IPv6 address the brackets go too, but its own
    // colons must not be taken for the start of a port. Blank input gives an empty host, not an
    // error.
    const Case cases[] = {
        {"https://Login.Example.COM/path?x=1", "login.example.com"},
        {"HTTPS://EXAMPLE.COM", "example.com"},
        {"example.com", "example.com"},
        {" \texample.com\t ", "example.com"},
        {"example.com/login", "example.com"},
        {"user@mail.example.com:8443/x", "mail.example.com"},
        {"mail.example.com:8443", "mail.example.com"},
        {"http://[::1]:8080/", "::1"},
        {"//example.com", "example.com"},
        {"//Login.Example.com/path", "login.example.com"},
        {"", ""},
        {"   ", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(host(c.in), c.host);
    }
}

TEST(AutoFillModel, SuggestionsMatchTheRequestingHostOneWay) {
    struct Case {
        const char* name;
        std::vector<std::string> services;
        std::string domain;
        bool suggested;
    };
    // An entry's domain matches the same host or a subdomain of it, and only at a label boundary:
    // example.com covers login.example.com but not notexample.com. The reverse does not hold, so
    // an entry for login.example.com is not offered to example.com. An empty domain matches
    // nothing, and one matching service among several is enough.
    const Case cases[] = {
        {"subdomain of the domain", {"https://login.example.com/signin?next=/"}, "example.com", true},
        {"domain as address in capitals", {"https://login.example.com/signin"}, "HTTPS://Example.COM", true},
        {"same host", {"example.com"}, "example.com", true},
        {"only the end of a label", {"https://notexample.com"}, "example.com", false},
        {"empty domain", {"https://example.com"}, "", false},
        {"parent domain of the entry", {"example.com"}, "login.example.com", false},
        {"no services", {}, "example.com", false},
        {"second service matches", {"https://other.org", "shop.example.com"}, "example.com", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld world;
        // B's domain fits none of the services, so B stays in others() in each case, and A must
        // appear in exactly one of the two lists.
        world.entries = {entry("A", "Acme", "alice", c.domain), entry("B", "Bank", "bob", "bank.example")};
        auto model = world.model(c.services);
        const std::vector<std::string> suggested =
            c.suggested ? std::vector<std::string>{"A"} : std::vector<std::string>{};
        const std::vector<std::string> others =
            c.suggested ? std::vector<std::string>{"B"} : std::vector<std::string>{"A", "B"};
        EXPECT_EQ(ids(model->suggested()), suggested);
        EXPECT_EQ(ids(model->others()), others);
    }
}

TEST(AutoFillModel, ServiceHostIsTheFirstNonEmptyHost) {
    ModelWorld world;
    // Services whose host comes out empty are skipped, so the third one decides here. When none is
    // left the result is nullopt, not an empty string.
    EXPECT_EQ(world.model({"", "  ", "https://Shop.Example.org/cart"})->serviceHost(), "shop.example.org");
    EXPECT_EQ(world.model({})->serviceHost(), std::nullopt);
    EXPECT_EQ(world.model({" \t"})->serviceHost(), std::nullopt);
}

TEST(AutoFillModel, FilterByIssuerAccountOrDomain) {
    ModelWorld world;
    world.entries = {entry("A", "Acme", "alice", "acme.test"), entry("B", "Café Noir", "bob", ""),
                     entry("C", "", "carol@example.org", "mail.example.org")};
    auto model = world.model();
    struct Case {
        const char* query;
        std::vector<std::string> ids;
    };
    // The query is trimmed and compared without regard to case or accents, so "cafe" finds "Café
    // Noir". It may match anywhere in the issuer, account or domain: "example" finds C by its
    // account and domain. A blank query filters nothing out.
    const Case cases[] = {
        {"", {"A", "B", "C"}},  {"   \t", {"A", "B", "C"}},
        {"ACM", {"A"}},         {" acm ", {"A"}},
        {"cafe", {"B"}},        {"NOIR", {"B"}},
        {"CAROL", {"C"}},       {"MAIL.EXAMPLE", {"C"}},
        {"example", {"C"}},     {"zzz", {}},
        {"a", {"A", "B", "C"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        model->setQuery(c.query);
        EXPECT_EQ(ids(model->filtered()), c.ids);
    }
}

TEST(AutoFillModel, UnlockOutcomes) {
    struct Case {
        const char* name;
        bool canEvaluate;
        AuthenticationScript::Reply reply;
        Phase phase;
        std::optional<std::string> message;
    };
    const std::optional<std::string> confirm = std::string(kConfirmMessage);
    // Replies -2 and -3 leave the model locked without a message, since the user chose to stop.
    // Other failures, including one that carries no error, ask for confirmation through
    // kConfirmMessage. The last row scripts a success on purpose: the model must stay locked
    // because evaluation is not possible, whatever the reply would have been.
    const Case cases[] = {
        {"success", true, AuthenticationScript::succeed(), Phase::unlocked, std::nullopt},
        {"cancelled", true, AuthenticationScript::fail(-2), Phase::locked, std::nullopt},
        {"fallback counts as cancel", true, AuthenticationScript::fail(-3), Phase::locked, std::nullopt},
        {"failed", true, AuthenticationScript::fail(-1), Phase::locked, confirm},
        {"lockout", true, AuthenticationScript::fail(-8), Phase::locked, confirm},
        {"no error given", true, {false, std::nullopt}, Phase::locked, confirm},
        {"not available", false, AuthenticationScript::succeed(), Phase::locked, confirm},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld world;
        world.auth->canEvaluate = c.canEvaluate;
        world.auth->replies = {c.reply};
        auto model = world.model();
        model->unlock();
        EXPECT_EQ(model->phase(), c.phase);
        EXPECT_EQ(model->message(), c.message);
        // Each outcome has to end the authenticating state, or the next unlock() would be ignored
        // as if a prompt were still up.
        EXPECT_FALSE(model->isAuthenticating());
        // When evaluation is not possible, no prompt may be shown at all.
        EXPECT_EQ(world.auth->prompts, c.canEvaluate ? 1 : 0);
    }
}

TEST(AutoFillModel, OnePromptAtATimeAndRetryClearsTheMessage) {
    ModelWorld world;
    // Held replies arrive only on release(), which leaves the model in the middle of
    // authenticating so that a second unlock() can be tried.
    world.auth->holdReplies = true;
    world.auth->replies = {AuthenticationScript::fail(-1), AuthenticationScript::succeed()};
    auto model = world.model();
    int changes = 0;
    model->observe([&changes] { ++changes; });

    model->unlock();
    EXPECT_TRUE(model->isAuthenticating());
    model->unlock();  // ignored while the prompt is up
    EXPECT_EQ(world.auth->prompts, 1);
    EXPECT_EQ(world.auth->reasons.at(0), "fill in a code from Zentoka");
    ASSERT_TRUE(world.auth->release());
    EXPECT_EQ(model->message(), std::string(kConfirmMessage));
    EXPECT_EQ(model->phase(), Phase::locked);

    model->unlock();  // the unlock button
    // The old message goes as soon as the new prompt starts, before its reply is known.
    EXPECT_EQ(model->message(), std::nullopt);
    EXPECT_EQ(world.auth->prompts, 2);
    ASSERT_TRUE(world.auth->release());
    EXPECT_EQ(model->phase(), Phase::unlocked);
    model->unlock();  // unlocked for good: no third prompt
    EXPECT_EQ(world.auth->prompts, 2);
    // One context is made for each prompt shown; the two ignored unlock() calls make none.
    EXPECT_EQ(world.auth->contextsMade, 2);
    // authenticating on, message, authenticating off, authenticating on, message off, phase, authenticating
    // off
    EXPECT_EQ(changes, 7);
}

TEST(AutoFillModel, SettersAnnounceOnlyChanges) {
    ModelWorld world;
    auto model = world.model();
    int changes = 0;
    model->observe([&changes] { ++changes; });
    model->setQuery("abc");
    model->setQuery("abc");
    model->setQuery("");
    // The two changes are from empty to "abc" and back to empty; setting "abc" again is silent.
    EXPECT_EQ(changes, 2);
}

TEST(AutoFillModel, ChosenAccountIsFilledAfterUnlock) {
    ModelWorld world;
    world.entries = {entry("A", "Acme", "alice"), entry("B", "Bank", "bob")};
    world.secrets = {{"B", kRfcSecret}};
    world.now = 59;
    world.auth->holdReplies = true;
    // The second argument names the account chosen in advance, so the model fills it without a
    // call to fill() or submit() once the unlock succeeds.
    auto model = world.model({"bank.example"}, "B");
    model->unlock();
    EXPECT_TRUE(world.completed.empty());
    world.auth->release();
    EXPECT_EQ(world.completed, std::vector<std::string>{"94287082"});  // RFC 6238, T = 59 s, SHA-1
    EXPECT_FALSE(model->isAuthenticating());

    ModelWorld other;
    other.entries = {entry("A", "Acme", "alice")};
    other.secrets = {{"A", kRfcSecret}};
    // A chosen id that matches no entry still unlocks, but fills nothing and shows no message, not
    // even when there is just one entry it could have taken.
    auto unknown = other.model({}, "Z");
    unknown->unlock();
    EXPECT_EQ(unknown->phase(), Phase::unlocked);
    EXPECT_TRUE(other.completed.empty());
    EXPECT_EQ(unknown->message(), std::nullopt);
}

TEST(AutoFillModel, ReplyAfterTheRequestEndedDoesNothing) {
    ModelWorld world;
    world.auth->holdReplies = true;
    {
        auto model = world.model({}, "A");
        model->unlock();
    }
    // The model has gone out of scope while its prompt was still up. A true result shows that a
    // reply was still waiting, so the callback is delivered after the model's end and must not
    // reach into it.
    EXPECT_TRUE(world.auth->release());
    EXPECT_TRUE(world.completed.empty());
}

TEST(AutoFillModel, CodesAreCachedPerTimeStep) {
    ModelWorld world;
    const auto e = entry("A", "Acme", "alice");
    world.entries = {e};
    world.secrets = {{"A", kRfcSecret}};
    auto model = world.model();
    EXPECT_EQ(model->code(e, zentoka::otp_ext::dateSince1970(59)), std::nullopt);  // locked
    // A locked model has to refuse before it touches the keychain, not read the secret and then
    // withhold the code.
    EXPECT_EQ(world.secretReads, 0);
    model->unlock();
    EXPECT_EQ(model->code(e, zentoka::otp_ext::dateSince1970(59)), "94287082");
    // With a period of 30 seconds, 59 and 31 both fall in step 1 (30 to 59), so the cached code is
    // returned and the read count stays at 1.
    EXPECT_EQ(model->code(e, zentoka::otp_ext::dateSince1970(31)), "94287082");
    EXPECT_EQ(world.secretReads, 1);
    // RFC 6238, T = 1111111109 s: a new step reads the keychain again.
    EXPECT_EQ(model->code(e, zentoka::otp_ext::dateSince1970(1111111109)), "07081804");
    EXPECT_EQ(world.secretReads, 2);
}

TEST(AutoFillModel, EntriesWithoutACodeShowTheKeyMessage) {
    struct Case {
        const char* name;
        AutoFillEntry entry;
        bool hasSecret;
    };
    // Each row spoils one thing and leaves the rest valid. The algorithm name is case-sensitive,
    // so "sha1" is refused where "SHA1" works; a period of 0 has no time steps, and 9 digits is
    // beyond the accepted length.
    const Case cases[] = {
        {"lower-case algorithm", {"A", "I", "a", "", "sha1", 6, 30, false}, true},
        {"period 0", {"A", "I", "a", "", "SHA1", 6, 0, false}, true},
        {"digits 9", {"A", "I", "a", "", "SHA1", 9, 30, false}, true},
        {"missing secret", {"A", "I", "a", "", "SHA1", 6, 30, false}, false},
        {"empty secret", {"A", "I", "a", "", "SHA1", 6, 30, false}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld world;
        world.entries = {c.entry};
        // A secret that is stored but empty differs from one that is absent, yet both must end in
        // the same message and no completion.
        if (c.hasSecret) world.secrets = {{"A", std::string(c.name) == "empty secret" ? "" : kRfcSecret}};
        auto model = world.model();
        model->unlock();
        model->fill(c.entry);
        EXPECT_TRUE(world.completed.empty());
        EXPECT_EQ(model->message(), std::string(kKeyMessage));
    }
    // Locked: the same message, no code.
    ModelWorld locked;
    // This entry and its secret are usable, so the lock alone is what keeps fill() from
    // completing.
    locked.entries = {entry("A", "I", "a")};
    locked.secrets = {{"A", kRfcSecret}};
    auto model = locked.model();
    model->fill(locked.entries[0]);
    EXPECT_TRUE(locked.completed.empty());
    EXPECT_EQ(model->message(), std::string(kKeyMessage));
}

TEST(AutoFillModel, SubmitFillsOnlyAnObviousChoice) {
    struct Case {
        const char* name;
        std::vector<AutoFillEntry> entries;
        std::vector<std::string> services;
        std::vector<std::string> completedFrom;
    };
    // A single suggestion wins however many others there are. Without a suggestion, a single
    // remaining entry is taken; with two the choice is not obvious and nothing is filled.
    const Case cases[] = {
        {"one suggestion, three others",
         {entry("O1", "One", "x"), entry("S", "Site", "s", "example.com"), entry("O2", "Two", "y"),
          entry("O3", "Three", "z")},
         {"https://example.com"},
         {"S"}},
        {"no suggestion, one other", {entry("O1", "One", "x")}, {"https://example.com"}, {"O1"}},
        {"no suggestion, two others", {entry("O1", "One", "x"), entry("O2", "Two", "y")}, {}, {}},
        {"nothing at all", {}, {"https://example.com"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModelWorld world;
        world.entries = c.entries;
        // Each entry gets a different secret so the code tells which one was filled.
        std::map<std::string, std::string> codeOf;
        for (std::size_t i = 0; i < c.entries.size(); ++i) {
            // Appending the index makes the secrets differ, for example by a final "0" and "1",
            // and with them the codes.
            world.secrets[c.entries[i].id] = std::string(kRfcSecret) + std::to_string(i);
        }
        auto model = world.model(c.services);
        model->unlock();
        // This must follow unlock(), because code() gives nullopt while locked and the result is
        // dereferenced here. The codes are taken at world.now so that they equal the ones submit()
        // produces.
        for (const auto& e : c.entries)
            codeOf[*model->code(e, zentoka::otp_ext::dateSince1970(world.now))] = e.id;
        model->submit();
        std::vector<std::string> from;
        // A completed code that belongs to no entry would look up as an empty id, which makes the
        // comparison below fail.
        for (const auto& code : world.completed) from.push_back(codeOf[code]);
        EXPECT_EQ(from, c.completedFrom);
    }
}

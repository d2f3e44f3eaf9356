// Showing a setup key and erasing the vault, through the dispatcher as a page sends them, with
// scripted device-owner prompts, an in-memory keychain and a local backup service.

#include "commands/wipe.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/common.hpp"
#include "mock/backup_env.hpp"
#include "mock/backup_service.hpp"
#include "native.hpp"
#include "platform/auth.hpp"

namespace zentoka {
namespace {

using namespace std::chrono_literals;
using platform::auth::Outcome;
using Json = nlohmann::json;
using test::Installation;

// The tests compare these texts verbatim with what the scripted authenticator recorded, so a
// prompt reworded in the commands has to change here too.
constexpr const char* REVEAL_REASON = "セットアップキーを表示します";
constexpr const char* DELETE_REASON = "すべてのデータを削除します";

// Fixture for both commands: each test gets a fresh scripted authenticator, its own backup service
// and an installation pointed at that service. Tests send commands through at_.call, or through
// send_async when they must act while a command is still waiting.
class Wipe : public ::testing::Test {
protected:
    void SetUp() override {
        auth_ = std::make_shared<platform::auth::ScriptedAuthenticator>();
        // The pointer is also kept in auth_, so a test can script outcomes and read the recorded
        // prompts after the authenticator is installed.
        native::install({nullptr, auth_, nullptr, nullptr});
    }

    // Sends a command without waiting for its answer.
    std::future<commands::Reply> send_async(const std::string& name, const std::string& body = "{}") {
        at_.use();
        // The promise is shared with the callback because the reply may come after this function
        // has returned. Holding it by shared_ptr also keeps the lambda copyable, which a captured
        // std::promise would not allow.
        auto answer = std::make_shared<std::promise<commands::Reply>>();
        auto future = answer->get_future();
        commands::handle(at_.core, at_.host, commands::Request{"main", name, "application/json", body, {}},
                         [answer](commands::Reply reply) { answer->set_value(std::move(reply)); });
        return future;
    }
    // Sets the flag directly under its own guard instead of sending a command, so a test can lock
    // the vault even while another command is in flight.
    void set_locked(bool locked) { at_.core->lock.lock()->locked = locked; }
    std::vector<Group> groups() { return at_.core->store.lock()->groups().value(); }

    // Order matters: at_ is initialised from service_.base(), so service_ must be constructed
    // first, and it is then destroyed after at_.
    mock::BackupService service_;
    Installation at_{service_.base()};
    std::shared_ptr<platform::auth::ScriptedAuthenticator> auth_;
};

TEST_F(Wipe, RevealAnswersTheGroupedKeyAndTheLink) {
    // Base32 carries five bits per character: 10 bytes are 80 bits, so 16 characters in four
    // groups; 11 bytes are 88 bits, so 18 characters and a last group of two, without padding.
    struct Case {
        const char* name;
        std::string secret;
        std::string key;
    };
    // RFC 4226 Appendix D secret ("12345678901234567890") and its first ten and eleven bytes.
    const Case cases[] = {
        {"10 bytes: four groups", "1234567890", "GEZD GNBV GY3T QOJQ"},
        {"11 bytes: a short last group", "12345678901", "GEZD GNBV GY3T QOJQ GE"},
        {"20 bytes: eight groups", "12345678901234567890", "GEZD GNBV GY3T QOJQ GEZD GNBV GY3T QOJQ"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The id comes from the secret's length (id-10, id-11, id-20), which keeps the three
        // accounts apart in the one vault they share. Another case of the same length would
        // collide.
        const std::string id = std::string("id-") + std::to_string(c.secret.size());
        at_.add_account(id, "Git Hub", "me@example.com", c.secret);
        auto reply = at_.call("reveal_secret", R"({"id":")" + id + "\"}");
        ASSERT_TRUE(reply.ok) << reply.body;
        auto view = Json::parse(reply.body);
        ASSERT_EQ(view.size(), 2U);
        EXPECT_EQ(view.begin().key(), "key") << "members in this order: key, uri";
        EXPECT_EQ(view.at("key"), c.key);
        std::string plain = c.key;
        // The spaces are only for reading; the link must carry the same key without them.
        std::erase(plain, ' ');
        // In the label the space becomes %20 and the colon between issuer and account becomes %3A,
        // while the @ stays literal.
        EXPECT_EQ(view.at("uri"), "otpauth://totp/Git%20Hub%3Ame@example.com?secret=" + plain +
                                      "&issuer=Git%20Hub&algorithm=SHA1&digits=6&period=30");
    }
    // Three reveals give three prompts: an earlier approval is not reused for the next key.
    EXPECT_EQ(auth_->reasons(), std::vector<std::string>(3, REVEAL_REASON));
    EXPECT_EQ(at_.host.count("vault-changed"), 0U) << "revealing writes nothing";
}

TEST_F(Wipe, RevealFailures) {
    at_.add_account("a", "GitHub", "me", "1234567890");
    at_.add_account("uncached", "Mail", "me", "1234567890");
    // Only the cached secret goes; the account row stays. The missingKey case below therefore
    // shows that the command answers from the cache and does not fall back to the keychain.
    at_.core->secrets.lock()->erase("uncached");
    // An empty answer marks the case that must succeed. The prompts column fixes the order of
    // checks: a locked vault is refused before asking (0), while an unknown id or missing secret
    // is reported only after the owner has answered (1).
    struct Case {
        const char* name;
        bool locked;
        bool available;
        Outcome outcome;
        std::string id;
        std::string answer;
        std::size_t prompts;
    };
    const Case cases[] = {
        {"locked: no prompt", true, true, Outcome::Success, "a", "locked", 0},
        {"cancelled", false, true, Outcome::Cancelled, "a", "authCancelled", 1},
        {"failed", false, true, Outcome::Failed, "a", "authFailed", 1},
        {"no such account, after the prompt", false, true, Outcome::Success, "nope", "notFound", 1},
        {"secret not cached, after the prompt", false, true, Outcome::Success, "uncached", "missingKey", 1},
        {"nothing can be asked: goes on", false, false, Outcome::Success, "a", "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new authenticator per case keeps the prompt count per case and drops unused outcomes:
        // the locked case pushes a Success that no prompt consumes, which would otherwise answer
        // the next case.
        auth_ = std::make_shared<platform::auth::ScriptedAuthenticator>();
        native::install({nullptr, auth_, nullptr, nullptr});
        auth_->set_available(c.available);
        auth_->push(c.outcome);
        set_locked(c.locked);
        auto reply = at_.call("reveal_secret", R"({"id":")" + c.id + "\"}");
        if (c.answer.empty()) {
            EXPECT_TRUE(reply.ok) << reply.body;
            EXPECT_EQ(Json::parse(reply.body).at("key"), "GEZD GNBV GY3T QOJQ");
        } else {
            EXPECT_FALSE(reply.ok);
            EXPECT_EQ(reply.body, c.answer);
        }
        EXPECT_EQ(auth_->reasons().size(), c.prompts);
        // The flag must be down again after every way out, whether the prompt was skipped, refused
        // or approved.
        EXPECT_FALSE(at_.core->lock.lock()->authenticating);
    }
}

// A lock that engages while the prompt is up wins for reveal_secret; delete_everything checks
// the lock only before its prompt and goes on.
TEST_F(Wipe, LockDuringThePrompt) {
    // Both cases share one vault. The first adds an account and leaves it there, so 1 remains; the
    // second adds another, making 2, and the erase takes both, so 0 remain.
    struct Case {
        const char* command;
        std::string answer;
        std::size_t accounts_after;
    };
    const Case cases[] = {
        {"reveal_secret", "locked", 1},
        {"delete_everything", "null", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const std::string id = c.command;
        at_.add_account(id, "GitHub", "me", "1234567890");
        // The previous case ended with the vault locked, which would stop the next command before
        // its prompt.
        set_locked(false);
        auth_ = std::make_shared<platform::auth::ScriptedAuthenticator>();
        native::install({nullptr, auth_, nullptr, nullptr});
        auth_->hold();
        auto answer = send_async(c.command, R"({"id":")" + id + "\"}");
        // Waiting until the prompt is up proves that the command has passed its first lock check.
        // Locking any earlier could make both commands answer "locked".
        auth_->wait_for_prompts(1);
        set_locked(true);
        auth_->release();
        EXPECT_EQ(answer.get().body, c.answer);
        at_.host.join();
        EXPECT_EQ(at_.accounts().size(), c.accounts_after);
    }
}

TEST_F(Wipe, DeleteEverythingErasesTheVaultAndSignsOut) {
    // Signed in with a backup key: the phase is ready and an upload is stored.
    at_.add_account("a", "GitHub", "me", "secret-a");
    at_.add_account("b", "Mail", "me", "secret-b");
    ASSERT_TRUE(at_.call("backup_sign_in").ok);
    ASSERT_TRUE(at_.call("backup_create_password", R"({"password":"correct horse battery"})").ok);
    ASSERT_EQ(at_.phase(), "ready");
    const auto stored = service_.backup_of("user-1");
    ASSERT_TRUE(stored);
    // Read before the erase, because the session item is gone from the keychain afterwards and the
    // token is needed to recognise the sign-out request.
    const std::string token =
        "Bearer " + std::string(keychain::imp::load_item(backup::SESSION_ITEM).value().view());
    // Planted so that the check for a cleared message below has something to clear.
    backup::set_message(*at_.core, std::string("earlier"));
    {
        auto store = at_.core->store.lock();
        ASSERT_TRUE(store->set_setting("autoLock", "300"));
        ASSERT_TRUE(store->set_setting("hideCodes", "1"));
        ASSERT_TRUE(store->set_setting("clipboardSeconds", "45"));
        // A group of the user's own, sorted after the defaults at 0 to 2. It must vanish with the
        // accounts, which is why exactly three groups are expected later.
        ASSERT_TRUE(
            store->exec("INSERT INTO groups(id, name, color, sort_order) VALUES ('g9', 'Mine', 'red', 3)"));
    }
    (*at_.core->drafts.lock())["d1"] = Payload{"Bank", "me", Secret(std::string_view("draft-key")), Params{}};
    // Drops the events caused by the setup, so the single vault-changed counted below belongs to
    // the erase.
    at_.host.take_events();

    auto reply = at_.call("delete_everything");
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, "null");
    EXPECT_EQ(auth_->reasons(), std::vector<std::string>{DELETE_REASON});

    EXPECT_TRUE(at_.accounts().empty());
    const auto left = groups();
    // Has to be an ASSERT, since the loop below indexes three elements.
    ASSERT_EQ(left.size(), 3U);
    const char* names[] = {"個人", "仕事", "開発"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(left[i].name, names[i]);
        EXPECT_EQ(left[i].sort_order, static_cast<std::int64_t>(i));
    }
    EXPECT_EQ(at_.setting("defaultGroupsCreated"), "1");
    EXPECT_TRUE(at_.core->secrets.lock()->empty());
    EXPECT_FALSE(keychain::imp::load("a"));
    EXPECT_FALSE(keychain::imp::load("b"));
    // Kept: the user's settings, the lock state and the held draft.
    EXPECT_EQ(at_.setting("autoLock"), "300");
    EXPECT_EQ(at_.setting("hideCodes"), "1");
    EXPECT_EQ(at_.setting("clipboardSeconds"), "45");
    EXPECT_FALSE(at_.core->is_locked());
    EXPECT_EQ(at_.core->drafts.lock()->count("d1"), 1U);
    // Signed out here; the message is cleared.
    EXPECT_EQ(at_.phase(), "signedOut");
    EXPECT_FALSE(keychain::imp::load_item(backup::SESSION_ITEM));
    EXPECT_FALSE(keychain::imp::load_item(backup::KEY_ITEM));
    // A missing setting and an empty one both count as having no revision.
    EXPECT_EQ(at_.setting(backup::REVISION).value_or(""), "");
    EXPECT_FALSE(at_.core->backup.inner.lock()->message);
    EXPECT_EQ(at_.host.count("vault-changed"), 1U);

    // The service hears the sign-out of this session, from its own thread.
    bool signed_out = false;
    // The reply can arrive before the service has seen the sign-out, so this polls for up to 500
    // times 10 ms, about five seconds. Matching the token as well as the path ties the request to
    // this session.
    for (int i = 0; i < 500 && !signed_out; ++i) {
        for (const auto& seen : service_.requests()) {
            if (seen.path == "v1/session/sign-out" && seen.authorization == token) signed_out = true;
        }
        if (!signed_out) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(signed_out);

    // The upload the change asked for finds no backup set up; the stored backup stays as it was.
    at_.clock().advance(10s);
    EXPECT_EQ(service_.backup_of("user-1")->revision, stored->revision);
}

TEST_F(Wipe, DeleteEverythingOnAnEmptyVaultRecreatesTheDefaultGroups) {
    // With the groups removed first, the three found afterwards must have been created by the
    // erase and cannot be survivors.
    ASSERT_TRUE(at_.core->store.lock()->exec("DELETE FROM groups"));
    auto reply = at_.call("delete_everything");
    EXPECT_EQ(reply.body, "null");
    EXPECT_EQ(groups().size(), 3U);
    EXPECT_EQ(at_.phase(), "signedOut");
}

TEST_F(Wipe, DeleteEverythingFailures) {
    struct Case {
        const char* name;
        bool locked;
        Outcome outcome;
        bool keychain_fails_on_b;
        std::string answer;
        std::size_t prompts;
        std::vector<bool> in_keychain;  // a, b, c afterwards
    };
    // The last row traces a partial erase: a's secret is removed, b's removal fails, and the
    // command stops before reaching c, which leaves {false, true, true}.
    const Case cases[] = {
        {"locked: no prompt", true, Outcome::Success, false, "locked", 0, {true, true, true}},
        {"cancelled", false, Outcome::Cancelled, false, "authCancelled", 1, {true, true, true}},
        {"failed", false, Outcome::Failed, false, "authFailed", 1, {true, true, true}},
        {"second secret cannot be deleted",
         false,
         Outcome::Success,
         true,
         "keychain",
         1,
         {false, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own installation, because the last one really removes a secret from
        // the keychain.
        Installation at(service_.base());
        auto auth = std::make_shared<platform::auth::ScriptedAuthenticator>();
        native::install({nullptr, auth, nullptr, nullptr});
        auth->push(c.outcome);
        at.add_account("a", "A", "me", "secret-a");
        at.add_account("b", "B", "me", "secret-b");
        at.add_account("c", "C", "me", "secret-c");
        // Signed in but without a backup password, so the phase is needsPassword; it would change
        // if the sign-out step had run.
        ASSERT_TRUE(at.call("backup_sign_in").ok);
        if (c.keychain_fails_on_b) {
            at.keys().inject(platform::keychain::MemoryKeychain::Op::Remove,
                             platform::keychain::Status::InternalComponent, {.account = "b"});
        }
        at.core->lock.lock()->locked = c.locked;

        auto reply = at.call("delete_everything");
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body, c.answer);
        EXPECT_EQ(auth->reasons().size(), c.prompts);
        // Nothing past the failing step happened: rows, cache and sign-in stay.
        EXPECT_EQ(at.accounts().size(), 3U);
        EXPECT_EQ(at.core->secrets.lock()->size(), 3U);
        EXPECT_EQ(at.phase(), "needsPassword");
        const char* ids[] = {"a", "b", "c"};
        for (std::size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(ids[i]);
            EXPECT_EQ(keychain::imp::load(ids[i]).has_value(), c.in_keychain[i]);
        }
    }
}

// A pull or merge holds the backup's operation lock: the erase waits for it, so restored
// accounts cannot land in the vault after it was emptied.
TEST_F(Wipe, DeleteEverythingWaitsForTheBackupOperation) {
    at_.add_account("a", "GitHub", "me", "secret-a");
    // The test plays the running backup operation by holding the lock itself.
    auto running = at_.core->backup.op_lock.lock();
    auto answer = send_async("delete_everything");
    EXPECT_EQ(answer.wait_for(300ms), std::future_status::timeout);
    // Nothing may be erased while waiting, so the command has to take the lock before it deletes
    // the first secret.
    EXPECT_EQ(at_.accounts().size(), 1U);
    EXPECT_TRUE(keychain::imp::load("a"));
    // Must come before answer.get(), which would otherwise wait forever for a command blocked on
    // this lock.
    running.release();
    EXPECT_EQ(answer.get().body, "null");
    at_.host.join();
    EXPECT_TRUE(at_.accounts().empty());
    EXPECT_FALSE(at_.core->backup.op_lock.busy());
}

TEST(WipeAnswer, AnswerTextsAreZeroedInPlace) {
    nlohmann::ordered_json view{{"key", "GEZD GNBV"}, {"nested", {{"uri", "otpauth://x"}}}, {"n", 3}};
    commands::cleanse_texts(view);
    // The length stays at nine: the characters are overwritten, not cleared away. Nested texts are
    // reached too, and the number is left alone.
    EXPECT_EQ(view.at("key").get_ref<const std::string&>(), std::string(9, '\0'));
    EXPECT_EQ(view.at("nested").at("uri").get_ref<const std::string&>(), std::string(11, '\0'));
    EXPECT_EQ(view.at("n"), 3);
}

}  // namespace
}  // namespace zentoka

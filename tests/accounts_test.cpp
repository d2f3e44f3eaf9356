// The account and group commands through the dispatcher, with the in-memory keychain: adding
// by hand and from drafts, the checks before saving, the keychain and database failure paths,
// reordering, groups, and exactly one "vault-changed" per successful change.

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "autofill.hpp"
#include "commands/common.hpp"
#include "commands/dispatch.hpp"
#include "core.hpp"
#include "keychain.hpp"
#include "mock/host.hpp"
#include "mock/release.hpp"
#include "mock/vault.hpp"
#include "platform/keychain_memory.hpp"

namespace zentoka {
namespace {

using commands::Reply;
using commands::Request;
using Json = nlohmann::ordered_json;
using platform::keychain::Keychain;
using platform::keychain::MemoryKeychain;
using Op = MemoryKeychain::Op;
using Status = platform::keychain::Status;

// RFC 4648 base32 of the ten bytes "Hello!\xde\xad\xbe\xef": sixteen characters.
constexpr std::string_view SECRET16 = "JBFHX9CSUMMI2IFV";

// Drives the real command dispatcher against a vault in a temporary directory, with an in-memory
// keychain and a fake host that records events. A test sends a command as JSON, then checks the
// answer, the database rows, the stored secrets, the cache in the core and the number of
// "vault-changed" events. send() settles the owed publication and event after each command, while
// send_in_burst() leaves them owed, for tests about timing. The tests share the core and keychain
// with the code under test, so they can inject failures or alter rows behind its back.
class AccountCommands : public ::testing::Test {
protected:
    // The helpers assert fatally, and such an assertion leaves just the helper; the wrapper makes
    // SetUp stop too instead of going on without a directory or core. The data home and the
    // keychain backend are set before the vault is opened, so files and secrets stay within the
    // test.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test::make_temp_dir("accounts", dir));
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        kc = std::make_shared<MemoryKeychain>();
        keychain::use_backend(kc);
        ASSERT_NO_FATAL_FAILURE(test::open_vault(dir, core));
    }
    // The core is released before its directory is removed, so the vault is no longer in use when
    // its files are deleted.
    void TearDown() override {
        test::release(core);
        std::filesystem::remove_all(dir);
    }

    // One command, then what it owes the list and the pages, so each change is counted on its
    // own (a burst of changes shares its events).
    Reply send(std::string command, const Json& args) {
        Reply reply = send_in_burst(std::move(command), args);
        commands::settle_changes(*core);
        return reply;
    }
    Reply send_in_burst(std::string command, const Json& args) {
        // Filled by the callback through a reference to this local, so the answer has to arrive
        // before dispatch returns. Without one, the caller gets an error reply reading "<no
        // answer>" and its own check fails, rather than an empty optional being read.
        std::optional<Reply> answer;
        Request request{"main", std::move(command), "application/json", args.dump(), {}};
        EXPECT_TRUE(
            commands::dispatch(core, host, std::move(request), [&](Reply r) { answer = std::move(r); }));
        return answer.value_or(Reply::error("<no answer>"));
    }

    static Json manual(std::string issuer, std::string name, std::string_view secret, Json params = nullptr) {
        // A null params stands for the default time-based set, so a test names parameters just
        // where they matter.
        if (params.is_null()) params = totp();
        return Json{
            {"input",
             Json{{"issuer", issuer}, {"accountName", name}, {"secret", secret}, {"params", params}}}};
    }
    // The counter can be set although the kind is time-based, which lets a test show that such a
    // value is not kept.
    static Json totp(int digits = 6, int period = 30, int counter = 0) {
        return Json{{"kind", "totp"},
                    {"algorithm", "SHA1"},
                    {"digits", digits},
                    {"period", period},
                    {"counter", counter}};
    }
    // SHA256 differs from the SHA1 of totp(), so a test can tell that the algorithm sent is the
    // one stored.
    static Json hotp(int period, int counter) {
        return Json{{"kind", "hotp"},
                    {"algorithm", "SHA256"},
                    {"digits", 6},
                    {"period", period},
                    {"counter", counter}};
    }

    std::vector<Account> accounts() {
        // The store's lock is a temporary that ends with this statement, so a test can send
        // further commands while it holds the returned list.
        auto all = core->store.lock()->accounts();
        EXPECT_TRUE(all) << all.error().message;
        return all ? *all : std::vector<Account>{};
    }
    // Counts in SQL instead of through accounts(), so a row the store cannot decode is still
    // counted; the read-back test depends on that.
    int row_count() {
        auto statement = core->store.lock()->prepare("SELECT COUNT(*) FROM accounts");
        EXPECT_TRUE(statement);
        EXPECT_TRUE(statement->step().value_or(false));
        return sqlite3_column_int(statement->handle(), 0);
    }
    // A failed ASSERT here returns from this helper alone: the test is marked failed but carries
    // on with its next line.
    void exec(std::string_view sql) { ASSERT_TRUE(core->store.lock()->exec(sql)); }
    int changes() {
        int n = 0;
        // The comparison adds 0 or 1. The total runs from the start of the test, so events caused
        // by add() count as well.
        for (const auto& event : host.events()) n += event.name == "vault-changed";
        return n;
    }
    std::string add(std::string issuer = "Shop", std::string name = "bob") {
        Reply reply = send("add_manual", manual(std::move(issuer), std::move(name), SECRET16));
        EXPECT_TRUE(reply.ok) << reply.body;
        // A successful answer is the new id as a JSON string. A failed one is a bare word such as
        // keychain, which is not JSON, so the parse throws and the test ends here.
        return Json::parse(reply.body).get<std::string>();
    }
    // Puts a draft straight into the core's map, without going through an import. The running
    // number keeps ids distinct within a test; emplace would silently keep the old entry if an id
    // came twice.
    std::string hold_draft(std::string issuer, std::string name) {
        const std::string draft_id = "draft-" + std::to_string(next_draft++);
        Payload payload{std::move(issuer), std::move(name), Secret(std::string_view("0123456789ab")),
                        Params{}};
        core->drafts.lock()->emplace(draft_id, std::move(payload));
        return draft_id;
    }

    std::filesystem::path dir;
    // The same object is installed as the backend, so failures injected here hit the commands and
    // peek() sees what they stored.
    std::shared_ptr<MemoryKeychain> kc;
    std::shared_ptr<Core> core;
    test::FakeHost host;
    int next_draft = 0;
};

TEST_F(AccountCommands, ManualSecretNeedsTenDecodedBytes) {
    struct Case {
        std::string_view secret;
        bool ok;
    };
    // Each base32 character carries 5 bits: 16 give 80 bits, exactly 10 bytes, while 15 give 75
    // bits, which is 9 whole bytes with 3 bits left over.
    const Case cases[] = {
        {SECRET16, true},                 // 16 characters: 10 bytes
        {SECRET16.substr(0, 15), false},  // 15 characters: 9 bytes
        {"JBSWY3DPEHPK3PX1", false},      // "1" is not in the base32 alphabet
        {"jbsw y3dp-ehpk 3pxp", true},    // lenient: lower case, spaces and dashes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secret);
        Reply reply = send("add_manual", manual("Shop", "bob", c.secret));
        EXPECT_EQ(reply.ok, c.ok) << reply.body;
        if (!c.ok) {
            EXPECT_EQ(reply.body, "invalidSecret");
        }
    }
    // Two of the four cases are accepted, so a refused secret leaves neither a row nor an event.
    EXPECT_EQ(row_count(), 2);
    EXPECT_EQ(changes(), 2);
}

TEST_F(AccountCommands, SavedSecretIsInTheKeychainAndTheCache) {
    const std::string id = add();
    // Looks the secret up under the shared keychain's query for this id, bypassing the cache, so
    // the stored copy and the cached copy are checked separately.
    const auto stored = kc->peek(keychain::imp::shared_in(keychain::SERVICE, id));
    const std::vector<std::uint8_t> expected = {'H', 'e', 'l', 'l', 'o', '!', 0xde, 0xad, 0xbe, 0xef};
    EXPECT_EQ(stored, expected);
    auto secrets = core->secrets.lock();
    ASSERT_EQ(secrets->count(id), 1u);
    EXPECT_EQ(std::vector<std::uint8_t>(secrets->at(id).bytes().begin(), secrets->at(id).bytes().end()),
              expected);
}

TEST_F(AccountCommands, BlankNames) {
    // U+3000 is the ideographic space, so trimming has to reach beyond ASCII for this issuer to
    // count as blank.
    Reply blank = send("add_manual", manual(" \u3000 ", "", SECRET16));
    EXPECT_FALSE(blank.ok);
    EXPECT_EQ(blank.body, "missingName");
    // The secret is checked first.
    EXPECT_EQ(send("add_manual", manual("", "", "short")).body, "invalidSecret");

    // One name is enough: the issuer may be empty as long as the account name still has text after
    // trimming.
    add("", "  alice  ");
    ASSERT_EQ(accounts().size(), 1u);
    EXPECT_EQ(accounts()[0].issuer, "");
    EXPECT_EQ(accounts()[0].account_name, "alice");

    // A draft's choice is not checked for names.
    const std::string draft = hold_draft("Parsed", "from link");
    Reply saved = send("add_from_draft",
                       Json{{"choice", Json{{"draftId", draft}, {"issuer", " "}, {"accountName", ""}}}});
    ASSERT_TRUE(saved.ok) << saved.body;
    EXPECT_EQ(accounts()[1].issuer, "");
    EXPECT_EQ(accounts()[1].account_name, "");
}

TEST_F(AccountCommands, CodeParameterChecks) {
    struct Case {
        Json params;
        std::string error;  // empty: saved
    };
    // The period is tried on both sides of its upper bound: 86400 is saved and 86401 refused.
    // Period 0 is refused for a time-based code but accepted for a counter-based one, which does
    // not use it.
    const Case cases[] = {
        {totp(9), "unsupportedDigits"},
        {totp(5), "unsupportedDigits"},
        {totp(6, 0), "unsupportedPeriod"},
        {totp(6, 86401), "unsupportedPeriod"},
        {totp(8, 86400), ""},
        {hotp(0, 7), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params.dump());
        Reply reply = send("add_manual", manual("Shop", "bob", SECRET16, c.params));
        EXPECT_EQ(reply.ok, c.error.empty());
        if (!c.error.empty()) {
            EXPECT_EQ(reply.body, c.error);
        }
    }
    // The two cases with an empty error are the ones saved; the four refused leave no row, no
    // event and no secret in the keychain.
    EXPECT_EQ(row_count(), 2);
    EXPECT_EQ(changes(), 2);
    EXPECT_EQ(kc->size(), 2u);
}

TEST_F(AccountCommands, TimeBasedCounterIsStoredAsZeroCounterBasedKeepsIt) {
    ASSERT_TRUE(send("add_manual", manual("T", "t", SECRET16, totp(6, 30, 5))).ok);
    ASSERT_TRUE(send("add_manual", manual("H", "h", SECRET16, hotp(30, 5))).ok);
    const auto all = accounts();
    ASSERT_EQ(all.size(), 2u);
    // Both accounts were sent counter 5; the time-based one must come back with 0.
    EXPECT_EQ(all[0].params.counter, 0u);
    EXPECT_EQ(all[1].params.counter, 5u);
    EXPECT_EQ(all[1].params.kind, Kind::Hotp);
    EXPECT_EQ(all[1].params.algorithm, Algorithm::Sha256);
}

TEST_F(AccountCommands, ColoursCycleThroughThePaletteBySortOrder) {
    for (int i = 0; i < 10; ++i) add("Shop", std::to_string(i));
    const auto all = accounts();
    ASSERT_EQ(all.size(), 10u);
    for (std::size_t i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(all[i].sort_order, static_cast<std::int64_t>(i));
        // The colour follows the position modulo nine: position 8 takes the last entry, and
        // position 9 wraps to index 0, which is blue.
        EXPECT_EQ(all[i].color, PALETTE[i % 9]);
        EXPECT_EQ(all[i].note, "");
        EXPECT_EQ(all[i].website, "");
        EXPECT_FALSE(all[i].icon.has_value());
        EXPECT_EQ(all[i].created_at, all[i].updated_at);
    }
    EXPECT_EQ(all[9].color, "blue");
}

TEST_F(AccountCommands, KeychainFailureLeavesNoRowAndNoEvent) {
    kc->inject(Op::Add, Status::InteractionNotAllowed);
    Reply reply = send("add_manual", manual("Shop", "bob", SECRET16));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.body, "keychain");
    // The secret is written before the row, so a refused write must stop the command before it
    // touches the table, the cache or the event count.
    EXPECT_EQ(row_count(), 0);
    EXPECT_TRUE(core->secrets.lock()->empty());
    EXPECT_EQ(changes(), 0);
}

// Counts the account rows at the moment each secret is written, through the real store.
class RowsAtWrite final : public platform::keychain::Backend {
public:
    RowsAtWrite(std::shared_ptr<MemoryKeychain> inner, std::function<int()> rows)
        : inner_(std::move(inner)), rows_(std::move(rows)) {}
    Status add(const keychain::Query& q, std::span<const std::uint8_t> b) override {
        // The count is taken before the write is passed on, so it shows the table as it was when
        // the secret was about to be stored.
        seen.push_back(rows_());
        return inner_->add(q, b);
    }
    Status update(const keychain::Query& q, std::span<const std::uint8_t> b) override {
        seen.push_back(rows_());
        return inner_->update(q, b);
    }
    platform::keychain::Data copy(const keychain::Query& q) override { return inner_->copy(q); }
    Status remove(const keychain::Query& q) override { return inner_->remove(q); }
    bool has_default_keychain() override { return inner_->has_default_keychain(); }
    std::vector<int> seen;

private:
    std::shared_ptr<MemoryKeychain> inner_;
    std::function<int()> rows_;
};

TEST_F(AccountCommands, TheSecretIsStoredBeforeItsRowExists) {
    // A process killed between the two writes must leave at most an unused secret, never a
    // listed account without one: the row may only appear once its secret is stored.
    auto watching = std::make_shared<RowsAtWrite>(kc, [this] { return row_count(); });
    // The watcher forwards to kc, so the secrets still land there and the size check at the end of
    // the test holds.
    keychain::use_backend(watching);
    add("Shop", "first");
    const std::string draft = hold_draft("Parsed", "second");
    // The choice can also be a plain array, read by position as draft id, issuer and account name.
    ASSERT_TRUE(send("add_from_draft", Json{{"choice", Json::array({draft, "Shop", "second"})}}).ok);
    // The first write sees an empty table and the second sees just the first account's row. If
    // rows were inserted before their secrets, this would read 1, 2.
    EXPECT_EQ(watching->seen, (std::vector<int>{0, 1}));
    EXPECT_EQ(row_count(), 2);
    EXPECT_EQ(kc->size(), 2u);
}

TEST_F(AccountCommands, FailedReadBackRemovesTheNewRow) {
    // A row the store cannot decode (digits out of range) makes the read-back fail.
    exec(
        "CREATE TRIGGER spoil AFTER INSERT ON accounts BEGIN "
        "UPDATE accounts SET digits = -1 WHERE id = NEW.id; END;");
    // The insert itself succeeds and the trigger then spoils the row, so the command fails late,
    // with both secret and row already written, and has to take both back.
    Reply reply = send("add_manual", manual("Shop", "bob", SECRET16));
    EXPECT_EQ(reply.body, "storage");
    EXPECT_EQ(row_count(), 0);
    EXPECT_EQ(kc->size(), 0u);
    EXPECT_EQ(changes(), 0);
}

TEST_F(AccountCommands, UnknownGroupFailsTheInsert) {
    Json args = manual("Shop", "bob", SECRET16);
    args["input"]["groupId"] = "no-such-group";
    // The insert is refused after the secret was stored, so an empty keychain here shows that the
    // secret was removed again.
    EXPECT_EQ(send("add_manual", args).body, "storage");
    EXPECT_EQ(row_count(), 0);
    EXPECT_EQ(kc->size(), 0u);
}

TEST_F(AccountCommands, DraftIsUsedOnceAndSurvivesAFailedSave) {
    const std::string draft = hold_draft("Parsed", "from link");
    const Json choice{
        {"choice", Json{{"draftId", draft}, {"issuer", "  Chosen "}, {"accountName", " name  "}}}};

    // The final 1 limits the failure to a single keychain write, so the same choice can succeed on
    // the second attempt.
    kc->inject(Op::Add, Status::InteractionNotAllowed, MemoryKeychain::Match{}, 1);
    EXPECT_EQ(send("add_from_draft", choice).body, "keychain");
    // The draft must leave the map only after a successful save; otherwise a passing keychain
    // error would cost the user the imported account.
    EXPECT_EQ(core->drafts.lock()->count(draft), 1u);

    Reply saved = send("add_from_draft", choice);
    ASSERT_TRUE(saved.ok) << saved.body;
    const auto all = accounts();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].issuer, "Chosen");
    EXPECT_EQ(all[0].account_name, "name");
    EXPECT_TRUE(core->drafts.lock()->empty());

    EXPECT_EQ(send("add_from_draft", choice).body, "notFound");
    EXPECT_EQ(send("add_from_draft", Json{{"choice", Json::array({"never-held", "a", "b"})}}).body,
              "notFound");
    // Four commands were sent and one saved something, so one event is expected.
    EXPECT_EQ(changes(), 1);
}

TEST_F(AccountCommands, MalformedRecordsFailDecoding) {
    Reply reply = send("add_manual", Json{{"input", Json{{"issuer", "a"}, {"accountName", "b"}}}});
    EXPECT_FALSE(reply.ok);
    // The message has to name the command whose arguments could not be decoded; its remaining
    // wording is left open.
    EXPECT_NE(reply.body.find("add_manual"), std::string::npos);
    EXPECT_EQ(row_count(), 0);
}

TEST_F(AccountCommands, EveryCommandIsRefusedWhileLocked) {
    {
        // The guard lives in its own block, so the lock state is released before the commands that
        // have to consult it are sent.
        auto lock = core->lock.lock();
        lock->lock_enabled = true;
        lock->locked = true;
    }
    const std::string draft = hold_draft("Parsed", "from link");
    struct Case {
        const char* command;
        Json args;
    };
    // The ids need not exist, because the refusal must come before any lookup. Unlocked, deleting
    // an unknown id would succeed, so "locked" here cannot be mistaken for a missing row.
    const Case cases[] = {
        {"add_manual", manual("Shop", "bob", SECRET16)},
        {"add_from_draft", Json{{"choice", Json{{"draftId", draft}, {"issuer", "a"}, {"accountName", "b"}}}}},
        {"update_account", Json{{"id", "x"}, {"patch", Json::object()}}},
        {"delete_account", Json{{"id", "x"}}},
        {"reorder", Json{{"ids", Json::array()}}},
        {"add_group", Json{{"name", "n"}, {"color", "red"}}},
        {"update_group", Json{{"id", "x"}, {"name", "n"}, {"color", "red"}}},
        {"delete_group", Json{{"id", "x"}}},
        {"reorder_groups", Json{{"ids", Json::array()}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(send(c.command, c.args).body, "locked");
    }
    EXPECT_EQ(row_count(), 0);
    EXPECT_EQ(core->drafts.lock()->count(draft), 1u);
    EXPECT_EQ(changes(), 0);
}

TEST_F(AccountCommands, UpdateAppliesThePatch) {
    const std::string id = add();
    Reply reply =
        send("update_account", Json{{"id", id}, {"patch", Json{{"issuer", " New "}, {"color", "red"}}}});
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(reply.body, "null");
    EXPECT_EQ(accounts()[0].issuer, "New");
    EXPECT_EQ(accounts()[0].color, "red");
    // An unknown id changes nothing and still succeeds.
    EXPECT_TRUE(send("update_account", Json{{"id", "nobody"}, {"patch", Json{{"issuer", "x"}}}}).ok);
    EXPECT_EQ(send("update_account", Json{{"id", id}, {"patch", Json{{"groupId", "no-such-group"}}}}).body,
              "storage");
    // One event for the add and two for the successful updates: the unknown id counts as a success
    // and is told, while the refused group is not.
    EXPECT_EQ(changes(), 1 + 2);
}

TEST_F(AccountCommands, DeleteRemovesSecretRowAndCacheEntry) {
    const std::string keep = add("Keep", "k");
    const std::string id = add();
    // Fails one removal. The command must then keep the row and the cache entry, so the account
    // stays whole and the deletion can be repeated.
    kc->inject(Op::Remove, Status::AuthFailed, MemoryKeychain::Match{}, 1);
    EXPECT_EQ(send("delete_account", Json{{"id", id}}).body, "keychain");
    EXPECT_EQ(row_count(), 2);
    EXPECT_EQ(core->secrets.lock()->count(id), 1u);

    Reply reply = send("delete_account", Json{{"id", id}});
    ASSERT_TRUE(reply.ok) << reply.body;
    EXPECT_EQ(row_count(), 1);
    EXPECT_EQ(core->secrets.lock()->count(id), 0u);
    EXPECT_FALSE(kc->peek(keychain::imp::shared_in(keychain::SERVICE, id)).has_value());
    EXPECT_TRUE(kc->peek(keychain::imp::shared_in(keychain::SERVICE, keep)).has_value());
    // Nothing to delete: still a success.
    EXPECT_TRUE(send("delete_account", Json{{"id", "nobody"}}).ok);
    // Two adds and two successful deletions, the one for the unknown id included; the failed
    // attempt tells nothing.
    EXPECT_EQ(changes(), 2 + 2);
}

TEST_F(AccountCommands, ReorderSetsPositionsAndTouchesOnlyMovedRows) {
    const std::string a = add("A", "a");
    const std::string b = add("B", "b");
    const std::string c = add("C", "c");
    // Sets a marker time on each row, so any later change of updated_at shows.
    exec("UPDATE accounts SET updated_at = 5");
    Reply reply = send("reorder", Json{{"ids", Json::array({b, a, "nobody", c})}});
    ASSERT_TRUE(reply.ok) << reply.body;
    std::map<std::string, Account> by_id;
    for (auto& account : accounts()) by_id[account.id] = account;
    EXPECT_EQ(by_id[b].sort_order, 0);
    EXPECT_EQ(by_id[a].sort_order, 1);
    // A position is the index in the list sent, and an unknown id still uses up its place:
    // "nobody" holds 2, so c lands on 3.
    EXPECT_EQ(by_id[c].sort_order, 3);
    EXPECT_NE(by_id[b].updated_at, 5);
    EXPECT_NE(by_id[a].updated_at, 5);
    EXPECT_NE(by_id[c].updated_at, 5);

    exec("UPDATE accounts SET updated_at = 5");
    // b and a already stand at 0 and 1 and c is not listed, so no row moves and the marker times
    // stay. The command still succeeds and is told, which makes the second of the two reorder
    // events.
    ASSERT_TRUE(send("reorder", Json{{"ids", Json::array({b, a})}}).ok);
    for (auto& account : accounts()) EXPECT_EQ(account.updated_at, 5);
    EXPECT_EQ(changes(), 3 + 2);
}

TEST_F(AccountCommands, ReorderFailureRollsEveryPositionBack) {
    const std::string a = add("A", "a");
    const std::string b = add("B", "b");
    exec(
        "CREATE TRIGGER refuse BEFORE UPDATE OF sort_order ON accounts WHEN NEW.issuer = 'B' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    const int before = changes();
    // SQLite fires an UPDATE OF trigger when the column is named in the statement, even if its
    // value stays the same, so sending the current order is refused too.
    EXPECT_EQ(send("reorder", Json{{"ids", Json::array({a, b})}}).body, "storage");
    EXPECT_EQ(send("reorder", Json{{"ids", Json::array({b, a})}}).body, "storage");
    const auto all = accounts();
    EXPECT_EQ(all[0].id, a);
    EXPECT_EQ(all[0].sort_order, 0);
    EXPECT_EQ(all[1].sort_order, 1);
    EXPECT_EQ(changes(), before);
    // The connection is usable afterwards: no transaction was left open.
    EXPECT_TRUE(send("reorder", Json{{"ids", Json::array({a})}}).ok);
}

TEST_F(AccountCommands, PublishedListFollowsTheChanges) {
    const std::string id = add("Caf\u00e9", "bob");
    // Lies under the data home that SetUp points into the temporary directory, so the test reads
    // its own list and not the user's.
    const auto file =
        dir / "data" / "group-containers" / std::string(autofill::APP_GROUP) / "autofill-accounts.json";
    commands::settle_changes(*core);
    auto list = Json::parse(std::ifstream(file));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["id"], id);
    ASSERT_TRUE(send("delete_account", Json{{"id", id}}).ok);
    commands::settle_changes(*core);
    // With the last account gone the file must hold an empty array; leaving it untouched would
    // keep offering the deleted account.
    EXPECT_EQ(Json::parse(std::ifstream(file)), Json::array());
}

// A burst of adds publishes the list and tells the pages a number of times set by their
// intervals, not once per account, and the last change is still followed by both.
TEST_F(AccountCommands, BurstOfAddsIsCoalesced) {
    constexpr int burst = 300;
    const auto file =
        dir / "data" / "group-containers" / std::string(autofill::APP_GROUP) / "autofill-accounts.json";
    const std::uint64_t published_before = autofill::publications();
    const int events_before = changes();
    int events_before_last = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < burst; ++i) {
        // Taken just before the last add, so an event counted later shows that the end of the
        // burst was told and not swallowed by the coalescing.
        if (i + 1 == burst) events_before_last = changes();
        ASSERT_TRUE(send_in_burst("add_manual", manual("Shop", "user" + std::to_string(i), SECRET16)).ok);
    }
    commands::settle_changes(*core);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Dividing two durations gives a whole number, rounded down, and 2 is added for the ends of
    // the run. A run of 450 ms with an interval of 100 ms would allow 4 + 2 = 6. The bound grows
    // with the elapsed time, so a slow machine does not fail the test.
    auto allowed = [&](std::chrono::milliseconds interval) { return elapsed / interval + 2; };

    EXPECT_LE(autofill::publications() - published_before,
              static_cast<std::uint64_t>(allowed(commands::PUBLISH_INTERVAL)));
    EXPECT_LE(changes() - events_before, allowed(commands::EVENT_INTERVAL));
    EXPECT_GT(changes(), events_before_last);
    // Coalescing may drop intermediate publications but not accounts: the final file lists all
    // 300.
    EXPECT_EQ(Json::parse(std::ifstream(file)).size(), static_cast<std::size_t>(burst));
}

// An import's drafts added one after another publish the list and tell the pages once, when
// the last held draft is added, however long each add takes; nothing goes out before that.
TEST_F(AccountCommands, AnImportsAddsTellOnceAtTheirEnd) {
    std::vector<std::string> drafts;
    for (int i = 0; i < 4; ++i) drafts.push_back(hold_draft("Shop", "user" + std::to_string(i)));
    const std::uint64_t published_before = autofill::publications();
    const int events_before = changes();
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        const Json choice = {
            {"choice",
             {{"draftId", drafts[i]}, {"issuer", "Shop"}, {"accountName", "user"}, {"groupId", nullptr}}}};
        // Sent without settling, since send() would force out what is owed after each add and hide
        // whether the run holds it back.
        ASSERT_TRUE(send_in_burst("add_from_draft", choice).ok);
        if (i + 1 < drafts.size()) {
            EXPECT_EQ(changes(), events_before) << "after add " << i;
            EXPECT_EQ(autofill::publications(), published_before) << "after add " << i;
        }
    }
    commands::settle_changes(*core);
    EXPECT_EQ(changes(), events_before + 1);
    EXPECT_EQ(autofill::publications(), published_before + 1);
    EXPECT_EQ(accounts().size(), drafts.size());
}

// A run that stops with drafts still held (the sheet closed half-way) is still followed by
// its publication and event, once the run has been still for a while.
TEST_F(AccountCommands, AnUnfinishedRunStillTells) {
    const std::string first = hold_draft("Shop", "a");
    (void)hold_draft("Shop", "b");
    const int events_before = changes();
    const Json choice = {{"choice", {{"draftId", first}, {"issuer", "Shop"}, {"accountName", "a"}}}};
    ASSERT_TRUE(send_in_burst("add_from_draft", choice).ok);
    // Waited for, not settled: settling would send what is owed at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // This thread merely polls, so the event has to come without another command or a settle call.
    // The 20 seconds bound a failing run; a passing one leaves the loop soon after the event
    // appears.
    while (changes() == events_before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(changes(), events_before + 1);
}

TEST_F(AccountCommands, LoadSecretsFillsTheCacheAndSkipsUnreadableSecrets) {
    const std::string readable = add("A", "a");
    const std::string missing = add("B", "b");
    const std::string refused = add("C", "c");
    const std::string moved = add("D", "d");
    // Empties what the adds had cached, so whatever is found later was put there by
    // load_secrets(), apart from the stale entry added next.
    core->secrets.lock()->clear();
    core->secrets.lock()->emplace("gone", Secret(std::string_view("stale")));
    (void)keychain::imp::remove(missing);
    // An earlier installation's login copy: read, and moved into the shared keychain.
    (void)keychain::imp::remove(moved);
    const keychain::Query login{std::string(keychain::SERVICE), moved, Keychain::Login, {}, false};
    // The zero in the middle checks that the secret is handled as bytes with a length: the cached
    // copy must still have size 3.
    kc->put(login, std::vector<std::uint8_t>{1, 0, 2});
    // The match limits the refusal to one account, so a single unreadable secret can be shown not
    // to stop the others from loading.
    kc->inject(Op::Copy, Status::InteractionNotAllowed, MemoryKeychain::Match{.account = refused});

    core->load_secrets();
    auto cache = core->secrets.lock();
    EXPECT_EQ(cache->count(readable), 1u);
    EXPECT_EQ(cache->count(missing), 0u);
    EXPECT_EQ(cache->count(refused), 0u);
    ASSERT_EQ(cache->count(moved), 1u);
    EXPECT_EQ(cache->at(moved).size(), 3u);
    EXPECT_EQ(cache->count("gone"), 1u);  // entries of vanished accounts are left alone
    EXPECT_FALSE(kc->peek(login).has_value());
}

// A vault larger than a screen: the first screenful in vault order is in the cache, and the
// pages are told, before the one read of every secret begins; the rest follows, every one.
TEST_F(AccountCommands, LoadSecretsReadsTheFirstScreenFirst) {
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < FIRST_SCREEN + 5; ++i) ids.push_back(add("Shop", "user" + std::to_string(i)));
    core->secrets.lock()->clear();
    // Forgets the keychain calls made by the adds, so the calls examined below belong to the load
    // alone.
    kc->clear_calls();
    std::optional<std::set<std::string>> at_first_tell;
    std::size_t batch_reads_before_tell = 0;
    core->load_secrets([&](bool tell) {
        // The snapshot is taken at the first call that asks to tell the pages; later calls leave
        // it as it is.
        if (tell && !at_first_tell) {
            at_first_tell.emplace();
            for (const auto& [id, secret] : *core->secrets.lock()) at_first_tell->insert(id);
            // A query without an account is the read of every secret at once; the first screen's
            // reads name their account and add 0.
            for (const auto& call : kc->calls()) batch_reads_before_tell += call.query.account.empty();
        }
        return true;
    });
    ASSERT_TRUE(at_first_tell.has_value());
    // Exactly the first FIRST_SCREEN ids must be cached at that moment: neither one missing nor
    // one of the five beyond. Being sets, they say nothing about the order of the reads.
    EXPECT_EQ(*at_first_tell, std::set<std::string>(ids.begin(), ids.begin() + FIRST_SCREEN));
    EXPECT_EQ(batch_reads_before_tell, 0u);
    EXPECT_EQ(core->secrets.lock()->size(), ids.size());
}

// Adds a reader for groups to the account fixture. The tests count on a new vault already having
// groups: they take groups()[0] at once, and the reorder test needs two.
class GroupCommands : public AccountCommands {
protected:
    std::vector<Group> groups() {
        auto all = core->store.lock()->groups();
        EXPECT_TRUE(all);
        return all ? *all : std::vector<Group>{};
    }
};

TEST_F(GroupCommands, AddAnswersTheGroup) {
    // The vault does not start empty, so the new group's position is compared with the number of
    // groups found here: with n groups at 0 to n-1, the new one gets n.
    const auto before = groups().size();
    Reply reply = send("add_group", Json{{"name", "  Work "}, {"color", "mauve"}});
    ASSERT_TRUE(reply.ok) << reply.body;
    const Json group = Json::parse(reply.body);
    std::vector<std::string> keys;
    // The ordered JSON type keeps keys as they were written, so this pins the order of the fields
    // as well as their names.
    for (const auto& [key, value] : group.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "color", "sortOrder"}));
    EXPECT_EQ(group["name"], "Work");
    // "mauve" is not in the palette, so the colour falls back to blue instead of failing the
    // command.
    EXPECT_EQ(group["color"], "blue");
    EXPECT_EQ(group["sortOrder"], before);
    EXPECT_EQ(send("add_group", Json{{"name", " "}, {"color", "red"}}).body, "missingName");
    EXPECT_EQ(changes(), 1);
}

TEST_F(GroupCommands, UpdateTrimsAndKeepsToThePalette) {
    const std::string id = groups()[0].id;
    ASSERT_TRUE(send("update_group", Json{{"id", id}, {"name", " Renamed "}, {"color", "Red"}}).ok);
    EXPECT_EQ(groups()[0].name, "Renamed");
    // Palette names are matched with their case: "Red" is unknown and becomes blue, although "red"
    // is a colour.
    EXPECT_EQ(groups()[0].color, "blue");
    ASSERT_TRUE(send("update_group", Json{{"id", id}, {"name", "R"}, {"color", "teal"}}).ok);
    EXPECT_EQ(groups()[0].color, "teal");
    EXPECT_EQ(send("update_group", Json{{"id", id}, {"name", "\t "}, {"color", "teal"}}).body, "missingName");
    EXPECT_TRUE(send("update_group", Json{{"id", "nobody"}, {"name", "x"}, {"color", "teal"}}).ok);
    // Two updates of the real group and the one for an unknown id succeed and are told; the blank
    // name is refused and is not.
    EXPECT_EQ(changes(), 3);
}

TEST_F(GroupCommands, DeleteLeavesItsAccountsWithoutGroup) {
    const std::string group = groups()[0].id;
    Json args = manual("Shop", "bob", SECRET16);
    args["input"]["groupId"] = group;
    ASSERT_TRUE(send("add_manual", args).ok);
    // The marker time shows whether deleting the group touches the account: it must lose its group
    // but keep its updated_at.
    exec("UPDATE accounts SET updated_at = 5");
    ASSERT_TRUE(send("delete_group", Json{{"id", group}}).ok);
    const auto all = accounts();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_FALSE(all[0].group_id.has_value());
    EXPECT_EQ(all[0].updated_at, 5);
    for (const auto& g : groups()) EXPECT_NE(g.id, group);
}

TEST_F(GroupCommands, ReorderAndItsRollback) {
    // A copy of the original order; all[0] and all[1] keep naming the same two groups after the
    // swap below.
    auto all = groups();
    ASSERT_GE(all.size(), 2u);
    ASSERT_TRUE(send("reorder_groups", Json{{"ids", Json::array({all[1].id, all[0].id})}}).ok);
    EXPECT_EQ(groups()[0].id, all[1].id);
    // Refuses any update of the group that used to be first, so the attempt to restore the old
    // order fails and the swapped order must remain.
    exec("CREATE TRIGGER refuse BEFORE UPDATE ON groups WHEN NEW.id = '" + all[0].id +
         "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    EXPECT_EQ(send("reorder_groups", Json{{"ids", Json::array({all[0].id, all[1].id})}}).body, "storage");
    EXPECT_EQ(groups()[0].id, all[1].id);
    // The successful swap is told; the failed reorder adds no event.
    EXPECT_EQ(changes(), 1);
}

}  // namespace
}  // namespace zentoka

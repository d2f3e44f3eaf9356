// The keychain algorithms against the in-memory keychain: the probe, the shared and login
// forms, the move of login-only secrets, add-then-update, the delete rules and backup items.

#include "keychain.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/keychain_memory.hpp"

namespace zentoka {
namespace {

using platform::keychain::Keychain;
using platform::keychain::MemoryKeychain;
using Op = MemoryKeychain::Op;
using Match = MemoryKeychain::Match;
using keychain::Status;

// Account shared by the tests; those that need a second one define OTHER beside it.
const std::string ID = "0f6c2e3a-4b1d-4c8e-9a7b-2d5e6f708192";

// Copies by the view's length, so zero bytes survive when the caller passes a std::string built
// with an explicit length. A bare literal would be cut at its first zero byte.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::vector<std::uint8_t> to_vec(const Secret& s) { return {s.bytes().begin(), s.bytes().end()}; }

// Queries are compared as whole values against the recorded calls, so the last two fields matter
// as well: a login query with default_keychain_only set does not equal this one.
keychain::Query login_item(std::string_view service, std::string_view account) {
    return {std::string(service), std::string(account), Keychain::Login, {}, false};
}
// The login item as the legacy search and the legacy delete ask for it. The flag is what lets the
// tests tell those calls from a plain login query.
keychain::Query legacy_item(std::string_view account) {
    auto q = login_item(keychain::SERVICE, account);
    q.default_keychain_only = true;
    return q;
}

class KeychainTest : public ::testing::Test {
protected:
    // The table tests call this again for each row to drop items, injected statuses and recorded
    // calls. The probe test also relies on use_backend forgetting the earlier probe answer:
    // without that, its last row would still see the shared form.
    void SetUp() override {
        kc = std::make_shared<MemoryKeychain>();
        keychain::use_backend(kc);
    }
    // Copy calls that read an account's shared item.
    int shared_reads(std::string_view account) const {
        int n = 0;
        for (const auto& call : kc->calls()) {
            // Compares the full query, so reads of the same account in the login keychain are not
            // counted.
            if (call.op == Op::Copy && call.query == keychain::imp::shared_in(keychain::SERVICE, account))
                ++n;
        }
        return n;
    }
    // Held here and by the module under test at once, so a test can inject failures and inspect
    // items or calls after use_backend.
    std::shared_ptr<MemoryKeychain> kc;
};

// Items are looked up by service name, so an accidental edit of either constant would leave stored
// secrets unfound. size() counts bytes without a terminator.
TEST(KeychainNames, ServiceNamesHaveTheirByteLengths) {
    EXPECT_EQ(keychain::SERVICE.size(), 33u);
    EXPECT_EQ(keychain::BACKUP_SERVICE.size(), 24u);
}

TEST_F(KeychainTest, ProbeDecidesTheFormOnlyOnMissingEntitlement) {
    struct Case {
        Status probe;
        bool shared;
    };
    const Case cases[] = {
        {Status::ItemNotFound, true},           // fresh install with the entitlement
        {Status::Success, true},                // someone created the probe item
        {Status::InteractionNotAllowed, true},  // any other failure still counts as usable
        {Status::NotAvailable, true},
        {Status::MissingEntitlement, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.probe));
        SetUp();
        // ItemNotFound needs no setup because the empty keychain answers it by itself, and Success
        // needs a real item to read. The remaining rows get their status by injection.
        if (c.probe == Status::Success) {
            kc->put(keychain::imp::shared_in(keychain::SERVICE, keychain::PROBE_ACCOUNT), bytes("x"));
        }
        if (c.probe != Status::Success && c.probe != Status::ItemNotFound) {
            // Limited to the probe account so that the save below runs undisturbed.
            kc->inject(Op::Copy, c.probe, Match{.account = std::string(keychain::PROBE_ACCOUNT)});
        }
        EXPECT_EQ(keychain::imp::shared_available(), c.shared);
        ASSERT_TRUE(keychain::imp::save(ID, bytes("key")).has_value());
        // The two peeks take opposite expectations, so the secret must be in exactly one place.
        // For MissingEntitlement the shared peek is empty and the login peek finds the key.
        EXPECT_EQ(kc->peek(keychain::imp::shared_in(keychain::SERVICE, ID)).has_value(), c.shared);
        EXPECT_EQ(kc->peek(login_item(keychain::SERVICE, ID)).has_value(), !c.shared);
        // The probe item is only ever read.
        for (const auto& call : kc->calls()) {
            if (call.query.account == keychain::PROBE_ACCOUNT) {
                EXPECT_EQ(call.op, Op::Copy);
            }
        }
    }
}

// Eight threads race for the first answer and a load follows. The load's own reads are for ID, so
// they do not add to the count of probe reads.
TEST_F(KeychainTest, ProbeRunsOnceAcrossThreads) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { (void)keychain::imp::shared_available(); });
    // Joined before the recorded calls are read, so nothing is still appending to them; destroying
    // a joinable std::thread would also end the process.
    for (auto& t : threads) t.join();
    (void)keychain::imp::load(ID);
    EXPECT_EQ(shared_reads(keychain::PROBE_ACCOUNT), 1);
}

TEST_F(KeychainTest, LoginOnlySecretMovesIntoTheSharedKeychainOnFirstRead) {
    // The length 6 keeps the leading zero byte; from the literal alone the string would be empty.
    // With 0xff in it as well, the secret must travel as raw bytes rather than text.
    const auto secret = bytes(std::string("\x00\x01\xffkey", 6));
    kc->put(login_item(keychain::SERVICE, ID), secret);

    auto first = keychain::imp::load(ID);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(to_vec(*first), secret);
    EXPECT_EQ(kc->peek(keychain::imp::shared_in(keychain::SERVICE, ID)), secret);
    EXPECT_FALSE(kc->peek(login_item(keychain::SERVICE, ID)).has_value());

    kc->clear_calls();
    // The first load already settled the probe, so the one call expected from this load is the
    // shared read itself.
    auto second = keychain::imp::load(ID);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(to_vec(*second), secret);
    // Found in the shared keychain: no legacy search any more.
    ASSERT_EQ(kc->calls().size(), 1u);
    EXPECT_EQ(kc->calls()[0].query.keychain, Keychain::Shared);
}

TEST_F(KeychainTest, RefusedSharedWriteKeepsTheLoginCopyAndStillAnswers) {
    const auto secret = bytes("legacy secret");
    kc->put(login_item(keychain::SERVICE, ID), secret);
    // No count is given, so the refusal stays in force for both attempts below.
    kc->inject(Op::Add, Status::InteractionNotAllowed, Match{.keychain = Keychain::Shared});

    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        kc->clear_calls();
        auto loaded = keychain::imp::load(ID);
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(to_vec(*loaded), secret);
        EXPECT_EQ(kc->peek(login_item(keychain::SERVICE, ID)), secret);
        EXPECT_FALSE(kc->peek(keychain::imp::shared_in(keychain::SERVICE, ID)).has_value());
        // The move is tried again on every read, and the login copy is never deleted.
        bool tried = false;
        for (const auto& call : kc->calls()) {
            EXPECT_NE(call.op, Op::Remove);
            tried = tried || (call.op == Op::Add && call.query.keychain == Keychain::Shared);
        }
        EXPECT_TRUE(tried);
    }
}

TEST_F(KeychainTest, MissingEverywhereOrWithoutDefaultKeychainIsNotFound) {
    auto missing = keychain::imp::load(ID);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), Status::ItemNotFound);

    kc->put(login_item(keychain::SERVICE, ID), bytes("old"));
    // The item is still stored but the legacy search has no default keychain to look in. The peek
    // at the end shows that the answer comes from reach, not from a deletion.
    kc->set_default_keychain(false);
    auto unreachable = keychain::imp::load(ID);
    ASSERT_FALSE(unreachable.has_value());
    EXPECT_EQ(unreachable.error(), Status::ItemNotFound);
    EXPECT_TRUE(kc->peek(login_item(keychain::SERVICE, ID)).has_value());
}

// The shared read misses by itself and the legacy read then fails with AuthFailed. That status is
// dropped, so from the result of load a caller cannot tell this case from an absent secret.
TEST_F(KeychainTest, LegacyReadFailureIsReportedAsNotFound) {
    kc->put(login_item(keychain::SERVICE, ID), bytes("old"));
    kc->inject(Op::Copy, Status::AuthFailed, Match{.default_keychain_only = true});
    auto loaded = keychain::imp::load(ID);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), Status::ItemNotFound);
}

// The counterpart of the legacy failure above: a shared read that fails with something other than
// ItemNotFound ends the load at once, although a login copy exists.
TEST_F(KeychainTest, OtherSharedReadFailureAnswersItsOwnStatusWithoutLegacySearch) {
    kc->put(login_item(keychain::SERVICE, ID), bytes("old"));
    // Matching on ID leaves the probe alone, so the run keeps the shared form.
    kc->inject(Op::Copy, Status::InteractionNotAllowed, Match{.account = ID});
    auto loaded = keychain::imp::load(ID);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), Status::InteractionNotAllowed);
    for (const auto& call : kc->calls()) EXPECT_FALSE(call.query.default_keychain_only);
}

TEST_F(KeychainTest, SaveUpdatesAnExistingItemInPlaceAndDropsTheLoginCopy) {
    kc->put(login_item(keychain::SERVICE, ID), bytes("old login copy"));
    ASSERT_TRUE(keychain::imp::save(ID, bytes("first")).has_value());
    ASSERT_TRUE(keychain::imp::save(ID, bytes("second")).has_value());
    // The second save meets a duplicate on add and turns to update. A size of 1 shows that no
    // second item was made and that the login copy is gone.
    EXPECT_EQ(kc->size(), 1u);
    EXPECT_EQ(kc->peek(keychain::imp::shared_in(keychain::SERVICE, ID)), bytes("second"));
    EXPECT_FALSE(kc->peek(login_item(keychain::SERVICE, ID)).has_value());
}

// Once every account was read and no login copy was left on the way, saves skip the login
// delete; a move that left its login copy keeps every later save deleting it.
TEST_F(KeychainTest, SavesSkipTheLoginDeleteOnceTheMoveIsComplete) {
    const std::string OTHER = "1a2b3c4d-0000-4000-8000-000000000001";
    struct Case {
        const char* name;
        bool refuse_move;  // the shared write of the moved secret is refused
        bool login_deletes;
    };
    const Case cases[] = {{"move complete", false, false}, {"login copy left", true, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        kc->put(login_item(keychain::SERVICE, OTHER), bytes("legacy secret"));
        // The count of 1 uses up the refusal on the move inside load, so the shared add of the
        // later save goes through.
        if (c.refuse_move)
            kc->inject(Op::Add, Status::InteractionNotAllowed, Match{.keychain = Keychain::Shared}, 1);
        ASSERT_TRUE(keychain::imp::load(OTHER).has_value());
        // Called after the load, when the module has already seen whether a login copy stayed
        // behind. That decides if later saves may skip the delete.
        keychain::imp::legacy_move_checked();

        kc->clear_calls();
        ASSERT_TRUE(keychain::imp::save(ID, bytes("new")).has_value());
        bool login_delete = false;
        // Goes by the operation alone: after a complete move the save must issue no Remove of any
        // kind.
        for (const auto& call : kc->calls()) login_delete = login_delete || call.op == Op::Remove;
        EXPECT_EQ(login_delete, c.login_deletes);
        EXPECT_EQ(kc->peek(keychain::imp::shared_in(keychain::SERVICE, ID)), bytes("new"));
    }
}

// Every account secret of the run's keychain comes back from one exchange; login copies and
// other services are not part of it, and a failed read answers nothing.
TEST_F(KeychainTest, LoadEveryReadsAllSecretsInOneExchange) {
    const std::string OTHER = "1a2b3c4d-0000-4000-8000-000000000002";
    ASSERT_TRUE(keychain::imp::save(ID, bytes("first")).has_value());
    ASSERT_TRUE(keychain::imp::save(OTHER, bytes("second")).has_value());
    // Two decoys: one has the right service in the wrong keychain, the other the right keychain
    // under the wrong service. Neither may raise the size of 2 checked below.
    kc->put(login_item(keychain::SERVICE, "login-only"), bytes("old"));
    kc->put(keychain::imp::shared_in(keychain::BACKUP_SERVICE, "session"), bytes("token"));

    kc->clear_calls();
    auto every = keychain::imp::load_every();
    ASSERT_TRUE(every.has_value());
    EXPECT_EQ(kc->calls().size(), 1u);
    ASSERT_EQ(every->size(), 2u);
    EXPECT_EQ(to_vec(every->at(ID)), bytes("first"));
    EXPECT_EQ(to_vec(every->at(OTHER)), bytes("second"));

    // One unreadable account voids the whole answer. A partial map holding just ID would make the
    // other secret look as if it had never been stored.
    kc->inject(Op::Copy, Status::InteractionNotAllowed, Match{.account = OTHER});
    EXPECT_FALSE(keychain::imp::load_every().has_value());
}

// The login delete comes after a successful shared write, so a refused add leaves the old secret
// readable.
TEST_F(KeychainTest, FailedSaveAnswersTheStatusAndLeavesTheLoginCopy) {
    kc->put(login_item(keychain::SERVICE, ID), bytes("old login copy"));
    kc->inject(Op::Add, Status::InteractionNotAllowed, Match{.keychain = Keychain::Shared});
    auto saved = keychain::imp::save(ID, bytes("new"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), Status::InteractionNotAllowed);
    EXPECT_FALSE(keychain::message(saved.error()).empty());
    EXPECT_TRUE(kc->peek(login_item(keychain::SERVICE, ID)).has_value());
}

TEST_F(KeychainTest, FailedUpdateAfterDuplicateAnswersTheUpdateStatus) {
    ASSERT_TRUE(keychain::imp::save(ID, bytes("first")).has_value());
    // Injected after the first save, which went through add. The second save's add finds the item,
    // and the update it falls back to fails with the status expected here.
    kc->inject(Op::Update, Status::AuthFailed);
    auto saved = keychain::imp::save(ID, bytes("second"));
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), Status::AuthFailed);
}

TEST_F(KeychainTest, DeleteStatusTableWithTheSharedKeychain) {
    struct Case {
        Status shared;
        Status legacy;
        std::optional<Status> error;  // nullopt: success
    };
    // Success, ItemNotFound and MissingEntitlement count as done on either side; the other
    // statuses used here are errors. When both sides fail, the shared status wins:
    // InteractionNotAllowed with AuthFailed answers InteractionNotAllowed.
    const Case cases[] = {
        {Status::Success, Status::Success, std::nullopt},
        {Status::ItemNotFound, Status::ItemNotFound, std::nullopt},  // never stored
        {Status::MissingEntitlement, Status::Success, std::nullopt},
        {Status::Success, Status::MissingEntitlement, std::nullopt},
        {Status::InteractionNotAllowed, Status::Success, Status::InteractionNotAllowed},
        {Status::Success, Status::AuthFailed, Status::AuthFailed},
        {Status::InteractionNotAllowed, Status::AuthFailed, Status::InteractionNotAllowed},  // shared first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.shared) << " " << static_cast<int>(c.legacy));
        SetUp();
        (void)keychain::imp::shared_available();
        kc->inject(Op::Remove, c.shared, Match{.keychain = Keychain::Shared});
        kc->inject(Op::Remove, c.legacy, Match{.default_keychain_only = true});
        // The probe was run above on purpose, so its read is cleared here and the count of two
        // covers the deletes alone.
        kc->clear_calls();
        auto removed = keychain::imp::remove(ID);
        EXPECT_EQ(removed.has_value(), !c.error.has_value());
        // Reading error() from a result that holds a value is undefined, so the guard checks both
        // sides; the line above has already recorded a mismatch.
        if (c.error && !removed) {
            EXPECT_EQ(removed.error(), *c.error);
        }
        // Both deletes always run.
        ASSERT_EQ(kc->calls().size(), 2u);
        EXPECT_EQ(kc->calls()[0].query, keychain::imp::shared_in(keychain::SERVICE, ID));
        EXPECT_EQ(kc->calls()[1].query, legacy_item(ID));
    }
}

// With no default keychain the legacy delete is not attempted, and its absence is no error: one
// call, and the result is success.
TEST_F(KeychainTest, DeleteWithoutDefaultKeychainDeletesTheSharedItemOnly) {
    ASSERT_TRUE(keychain::imp::save(ID, bytes("k")).has_value());
    kc->set_default_keychain(false);
    kc->clear_calls();
    EXPECT_TRUE(keychain::imp::remove(ID).has_value());
    ASSERT_EQ(kc->calls().size(), 1u);
    EXPECT_EQ(kc->size(), 0u);
}

TEST_F(KeychainTest, WithoutTheEntitlementEverythingUsesTheLoginKeychain) {
    // Has to come before the first keychain call, because the probe answer is kept once it is
    // known.
    kc->set_shared_usable(false);
    EXPECT_FALSE(keychain::imp::shared_available());
    const auto secret = bytes(std::string("a\0b", 3));
    ASSERT_TRUE(keychain::imp::save(ID, secret).has_value());
    EXPECT_EQ(kc->peek(login_item(keychain::SERVICE, ID)), secret);
    auto loaded = keychain::imp::load(ID);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(to_vec(*loaded), secret);
    EXPECT_EQ(kc->size(), 1u);

    struct Case {
        Status status;
        bool ok;
    };
    const Case cases[] = {{Status::Success, true},
                          {Status::ItemNotFound, true},
                          {Status::MissingEntitlement, true},
                          {Status::AuthFailed, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        // The empty match fits whichever delete comes, and the count of 1 lets each row use up its
        // own status before the next row injects another.
        kc->inject(Op::Remove, c.status, Match{}, 1);
        kc->clear_calls();
        EXPECT_EQ(keychain::imp::remove(ID).has_value(), c.ok);
        ASSERT_EQ(kc->calls().size(), 1u);
        // In the login form the one delete is the plain login query, without the
        // default_keychain_only flag.
        EXPECT_EQ(kc->calls()[0].query, login_item(keychain::SERVICE, ID));
    }
}

// Here the first read already goes to the login keychain, so a miss is final and no legacy search
// follows.
TEST_F(KeychainTest, LoginFormReadHasNoMove) {
    kc->set_shared_usable(false);
    auto loaded = keychain::imp::load(ID);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), Status::ItemNotFound);
    for (const auto& call : kc->calls()) EXPECT_FALSE(call.query.default_keychain_only);
}

TEST_F(KeychainTest, BackupItemsUseTheFormOfTheRunWithoutMoving) {
    for (bool shared : {true, false}) {
        SCOPED_TRACE(shared);
        // A fresh backend is needed for each form, since the choice made in the first pass would
        // otherwise carry over.
        SetUp();
        kc->set_shared_usable(shared);
        EXPECT_FALSE(keychain::imp::load_item("key").has_value());
        ASSERT_TRUE(keychain::imp::save_item("key", bytes("{\"key\":1}")).has_value());
        ASSERT_TRUE(keychain::imp::save_item("key", bytes("{\"key\":2}")).has_value());
        const auto query = shared ? keychain::imp::shared_in(keychain::BACKUP_SERVICE, "key")
                                  : login_item(keychain::BACKUP_SERVICE, "key");
        EXPECT_EQ(kc->peek(query), bytes("{\"key\":2}"));
        auto loaded = keychain::imp::load_item("key");
        ASSERT_TRUE(loaded.has_value());
        EXPECT_EQ(loaded->view(), "{\"key\":2}");
        EXPECT_EQ(keychain::imp::delete_item("key"), Status::Success);
        // delete_item hands back the plain status, so a second delete shows ItemNotFound, where
        // remove for account secrets turns it into success.
        EXPECT_EQ(keychain::imp::delete_item("key"), Status::ItemNotFound);
        for (const auto& call : kc->calls()) EXPECT_FALSE(call.query.default_keychain_only);
    }
}

// A refused read gives the same empty answer as an item that was never saved.
TEST_F(KeychainTest, BackupItemReadFailureIsNothing) {
    ASSERT_TRUE(keychain::imp::save_item("session", bytes("token")).has_value());
    kc->inject(Op::Copy, Status::InteractionNotAllowed, Match{.account = "session"});
    EXPECT_FALSE(keychain::imp::load_item("session").has_value());
}

}  // namespace
}  // namespace zentoka

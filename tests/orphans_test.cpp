// Secrets that a killed add left without their row, on the real Secret Service: the next load
// of the secrets deletes them from the shared and the login keychain, and touches nothing else
// (a listed account's secret, another vault's secret on the same keyring, the backup's items,
// another service's items). Deleting everything deletes every secret of our service.
//
// Deleting everything removes items this test did not write, so these tests run only in a
// private session of their own (ctest: orphans_in_session), where no other test keeps items.

#include "orphans.hpp"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands/common.hpp"
#include "mock/backup_env.hpp"
#include "mock/backup_service.hpp"
#include "native.hpp"
#include "platform/auth.hpp"

namespace zentoka {
namespace {

using platform::keychain::Keychain;
using platform::keychain::Query;
using platform::keychain::Status;
using test::Installation;

constexpr std::string_view OTHER_SERVICE = "Another program";

class Orphans : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("ZENTOKA_PRIVATE_KEYRING") == nullptr) {
            GTEST_SKIP() << "runs in a private session of its own (ctest: orphans_in_session)";
        }
        native::install(
            {nullptr, std::make_shared<platform::auth::ScriptedAuthenticator>(), nullptr, nullptr});
        at.emplace(service.base(), dir, keyring);
        ASSERT_TRUE(keychain::imp::shared_available());
    }
    void TearDown() override {
        if (!at) return;
        at.reset();
        for (const auto& q : {shared(""), login("")}) (void)keyring->remove_every_account(q);
        for (const auto& q : {other("o1"), backup_item("o1")}) (void)keyring->remove(q);
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    static Query shared(std::string_view id) { return keychain::imp::shared_in(keychain::SERVICE, id); }
    static Query login(std::string_view id) {
        return Query{std::string(keychain::SERVICE), std::string(id), Keychain::Login, {}, false};
    }
    static Query other(std::string_view id) { return keychain::imp::shared_in(OTHER_SERVICE, id); }
    static Query backup_item(std::string_view id) {
        return keychain::imp::shared_in(keychain::BACKUP_SERVICE, id);
    }
    bool present(const Query& q) { return keyring->copy(q).status == Status::Success; }
    void put(const Query& q) {
        const std::string bytes = "secret of " + q.account;
        const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.data());
        ASSERT_EQ(keyring->add(q, {first, bytes.size()}), Status::Success);
    }
    // The secret of an add killed before its row: noted, written, no row.
    void orphan(const Query& q) {
        ASSERT_TRUE(orphans::note(*at->core->store.lock(), q.account));
        put(q);
    }
    std::size_t notes() {
        auto stmt = at->core->store.lock()->prepare("SELECT COUNT(*) FROM secrets_ahead");
        if (!stmt || !stmt->step().value_or(false)) return SIZE_MAX;
        return static_cast<std::size_t>(sqlite3_column_int64(stmt->handle(), 0));
    }

    std::shared_ptr<platform::keychain::Backend> keyring = platform::keychain::secret_service();
    mock::BackupService service;
    std::filesystem::path dir = Installation::make_dir();
    std::optional<Installation> at;
};

TEST_F(Orphans, TheLoadDeletesOnlyTheSecretsThatAKilledAddLeft) {
    at->add_account("a1", "Listed", "me", "secret-a1");
    orphan(shared("o1"));
    orphan(login("o2"));
    // Noted, and its row came after all (a run killed between the row and the end of the note).
    ASSERT_TRUE(orphans::note(*at->core->store.lock(), "a1"));
    put(shared("x1"));  // another vault's on this keyring: never noted here
    put(other("o1"));
    put(backup_item("o1"));

    at->core->load_secrets();

    EXPECT_FALSE(present(shared("o1")));
    EXPECT_FALSE(present(login("o2")));
    EXPECT_TRUE(present(shared("a1")));
    EXPECT_TRUE(present(shared("x1")));
    EXPECT_TRUE(present(other("o1")));
    EXPECT_TRUE(present(backup_item("o1")));
    EXPECT_EQ(notes(), 0U);
    EXPECT_TRUE(at->core->secrets.lock()->contains("a1"));
}

TEST_F(Orphans, AnAddUnderWayIsLeftAlone) {
    // Noted and written, its row not yet in: the add is still running in this process.
    orphan(shared("busy"));
    {
        const orphans::InFlight in_flight(*at->core, "busy");
        orphans::sweep(*at->core);
        EXPECT_TRUE(present(shared("busy")));
    }
    // Once it is over without a row (its run failed to delete it), the next sweep takes it.
    at->core->secrets_swept.store(false);
    orphans::sweep(*at->core);
    EXPECT_FALSE(present(shared("busy")));
}

// The keyring may still be storing what a killed run sent it when the next run sweeps: a note
// whose secret is not there yet is looked at again at the next start, and only then dropped.
TEST_F(Orphans, ASecretStoredLateIsDeletedAtTheNextStart) {
    ASSERT_TRUE(orphans::note(*at->core->store.lock(), "late"));
    ASSERT_TRUE(orphans::note(*at->core->store.lock(), "never"));
    orphans::sweep(*at->core);
    EXPECT_EQ(notes(), 2U);
    put(shared("late"));

    at->restart();
    orphans::sweep(*at->core);
    EXPECT_FALSE(present(shared("late")));
    EXPECT_EQ(notes(), 0U);
}

TEST_F(Orphans, AnAddNotesItsSecretOnlyUntilItsRowIsIn) {
    const std::string input =
        R"({"input":{"issuer":"Added","accountName":"me","secret":"JBSWY3DPEHPK3PXP",)"
        R"("params":{"kind":"totp","algorithm":"SHA1","digits":6,"period":30,"counter":0}}})";
    auto added = at->call("add_manual", input);
    ASSERT_TRUE(added.ok) << added.body;
    EXPECT_EQ(notes(), 0U);
    EXPECT_EQ(at->accounts().size(), 1U);
}

TEST_F(Orphans, DeletingEverythingDeletesEverySecretOfOurService) {
    at->add_account("a1", "Listed", "me", "secret-a1");
    put(shared("x1"));
    put(login("x2"));
    put(other("o1"));

    auto reply = at->call("delete_everything");
    ASSERT_TRUE(reply.ok) << reply.body;

    for (const auto& q : {shared(""), login("")}) {
        EXPECT_EQ(keyring->copy_every_account(q).status, Status::ItemNotFound)
            << static_cast<int>(q.keychain);
    }
    EXPECT_TRUE(present(other("o1")));
}

}  // namespace
}  // namespace zentoka

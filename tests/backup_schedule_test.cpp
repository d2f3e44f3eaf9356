#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "commands/common.hpp"
#include "keychain.hpp"
#include "mock/backup_env.hpp"
#include "mock/backup_ready.hpp"
#include "mock/backup_service.hpp"

namespace zentoka::backup {
namespace {

using namespace std::chrono_literals;
using test::Installation;

std::size_t requests(const mock::BackupService& service, std::string_view method) {
    std::size_t n = 0;
    for (const auto& seen : service.requests()) {
        if (seen.method == method && seen.path.ends_with("v1/backup")) ++n;
    }
    return n;
}

// A ready installation whose vault is on the service.
void ready_with_backup(Installation& at, const BackupKey& key) {
    test::make_ready(at, key);
    ASSERT_TRUE(at.call("backup_now").ok);
    at.clock().idle();
}

// An edit, once its request for an upload has been looked at.
void change(Installation& at) {
    at.use();
    commands::changed(*at.core, at.host);
    at.clock().idle();
}

void pull_now(Installation& at) {
    at.use();
    pull(*at.core, at.host);
    at.clock().idle();
}

void unlock_app(Installation& at) {
    at.core->lock.lock()->locked = false;
    at.use();
    after_unlock(*at.core, at.host);
    at.clock().idle();
}

TEST(BackupSchedule, EditsInABurstEndInOneUpload) {
    mock::BackupService service;
    Installation a(service.base());
    a.add_account("a1", "GitHub", "me", "secret-1");
    ready_with_backup(a, test::test_key());
    const auto before = requests(service, "PUT");

    change(a);
    a.clock().advance(1s);
    change(a);
    a.clock().advance(1s);
    change(a);
    a.clock().advance(2s);
    EXPECT_EQ(requests(service, "PUT"), before);
    a.clock().advance(1s);  // 3 seconds after the last edit
    EXPECT_EQ(requests(service, "PUT"), before + 1);
    EXPECT_EQ(a.host.count("backup-changed"), 1U);
    a.clock().advance(10s);
    EXPECT_EQ(requests(service, "PUT"), before + 1);
}

TEST(BackupSchedule, DueWhileLockedUploadsAfterUnlock) {
    mock::BackupService service;
    Installation a(service.base());
    a.add_account("a1", "GitHub", "me", "secret-1");
    ready_with_backup(a, test::test_key());
    const auto before = requests(service, "PUT");

    change(a);
    a.core->lock_now(a.host);
    a.clock().advance(3s);
    EXPECT_EQ(requests(service, "PUT"), before);
    EXPECT_TRUE(a.core->backup.inner.lock()->pending);

    unlock_app(a);
    a.clock().advance(0s);
    EXPECT_EQ(requests(service, "PUT"), before + 1);
    EXPECT_FALSE(a.core->backup.inner.lock()->pending);
}

TEST(BackupSchedule, SignOutCancelsAndOtherPhasesScheduleNothing) {
    mock::BackupService service;
    Installation a(service.base());
    ready_with_backup(a, test::test_key());
    const auto before = requests(service, "PUT");
    change(a);
    ASSERT_TRUE(a.call("backup_sign_out").ok);
    a.clock().advance(5s);
    EXPECT_EQ(requests(service, "PUT"), before);

    // Signed in again without the key: "needsUnlock" schedules nothing and owes nothing.
    ASSERT_TRUE(a.call("backup_sign_in").ok);
    ASSERT_EQ(a.phase(), "needsUnlock");
    const auto generation = a.core->backup.generation.load();
    change(a);
    a.core->lock_now(a.host);
    a.clock().advance(5s);
    EXPECT_EQ(a.core->backup.generation.load(), generation);
    EXPECT_EQ(a.clock().waiting(), 0U);
    EXPECT_FALSE(a.core->backup.inner.lock()->pending);
}

TEST(BackupSchedule, PullAtMostOncePerThirtySecondsAndNotWhileBusy) {
    mock::BackupService service;
    Installation a(service.base());
    ready_with_backup(a, test::test_key());
    const auto before = requests(service, "GET");

    pull_now(a);
    EXPECT_EQ(requests(service, "GET"), before + 1);
    a.clock().advance(29'900ms);
    pull_now(a);
    EXPECT_EQ(requests(service, "GET"), before + 1);
    a.clock().advance(100ms);
    pull_now(a);
    EXPECT_EQ(requests(service, "GET"), before + 2);
    // Nothing changed on the service: no event.
    EXPECT_EQ(a.host.count("backup-changed"), 0U);

    // A pull while another operation holds the lock is skipped, and still counts.
    a.clock().advance(30s);
    {
        auto busy = a.core->backup.op_lock.try_lock();
        ASSERT_TRUE(busy);
        pull_now(a);
    }
    a.clock().advance(10s);
    pull_now(a);
    EXPECT_EQ(requests(service, "GET"), before + 2);
}

// The keychain of an installation, noting whether any call came on the thread that made it
// (the test's own, standing for the main thread) and whether any came from elsewhere.
class ThreadNotingKeychain final : public platform::keychain::Backend {
public:
    explicit ThreadNotingKeychain(platform::keychain::Backend& keys) : keys_(keys) {}

    [[nodiscard]] bool called_here() const { return here_; }
    [[nodiscard]] bool called_elsewhere() const { return elsewhere_; }

    platform::keychain::Status add(const platform::keychain::Query& query,
                                   std::span<const std::uint8_t> bytes) override {
        note();
        return keys_.add(query, bytes);
    }
    platform::keychain::Status update(const platform::keychain::Query& query,
                                      std::span<const std::uint8_t> bytes) override {
        note();
        return keys_.update(query, bytes);
    }
    platform::keychain::Data copy(const platform::keychain::Query& query) override {
        note();
        return keys_.copy(query);
    }
    platform::keychain::Status remove(const platform::keychain::Query& query) override {
        note();
        return keys_.remove(query);
    }
    platform::keychain::Status remove_every_account(const platform::keychain::Query& query) override {
        note();
        return keys_.remove_every_account(query);
    }
    platform::keychain::AllData copy_every_account(const platform::keychain::Query& query) override {
        note();
        return keys_.copy_every_account(query);
    }
    bool has_default_keychain() override {
        note();
        return keys_.has_default_keychain();
    }

private:
    void note() { (std::this_thread::get_id() == owner_ ? here_ : elsewhere_) = true; }

    platform::keychain::Backend& keys_;
    const std::thread::id owner_ = std::this_thread::get_id();
    std::atomic<bool> here_{false};
    std::atomic<bool> elsewhere_{false};
};

// Both are asked for on the main thread (the window gaining focus, a copied code or an edit):
// neither may wait there for the keychain, which a keyring busy with a large vault's secrets
// can hold for seconds. Each reads it only in its task, then does its request.
TEST(BackupSchedule, PullAndUploadRequestsReadTheKeychainOnlyInTheirTasks) {
    struct Case {
        const char* name;
        std::function<void(Installation&)> ask;
        std::string_view method;
    };
    const Case cases[] = {
        {"pull", [](Installation& at) { pull(*at.core, at.host); }, "GET"},
        {"upload", [](Installation& at) { schedule_after(*at.core, at.host, 3); }, "PUT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mock::BackupService service;
        Installation a(service.base());
        ready_with_backup(a, test::test_key());
        const auto before = requests(service, c.method);

        // The tasks run at once on the pool's threads, so what counts is where the keychain
        // was read, not when.
        auto noting = std::make_shared<ThreadNotingKeychain>(a.keys());
        keychain::use_backend(noting);
        c.ask(a);
        a.clock().idle();
        EXPECT_FALSE(noting->called_here());
        EXPECT_TRUE(noting->called_elsewhere());
        a.clock().advance(3s);
        EXPECT_EQ(requests(service, c.method), before + 1);
        a.use();  // the noting keychain goes with this case
    }
}

// A pull asked for while the backup is not ready does not count: the first pull once it is
// ready happens at once.
TEST(BackupSchedule, APullBeforeTheBackupIsReadyDoesNotCount) {
    mock::BackupService service;
    Installation a(service.base());
    ASSERT_TRUE(a.call("backup_sign_in").ok);
    ASSERT_EQ(a.phase(), "needsPassword");
    pull_now(a);
    EXPECT_FALSE(*a.core->backup.last_pull.lock());

    ready_with_backup(a, test::test_key());
    const auto before = requests(service, "GET");
    a.clock().advance(1s);
    pull_now(a);
    EXPECT_EQ(requests(service, "GET"), before + 1);
}

TEST(BackupSchedule, PullBringsInChangesAndUploadsWhatOnlyThisInstallationHas) {
    mock::BackupService service;
    const auto key = test::test_key();
    Installation a(service.base());
    Installation b(service.base());
    a.add_account("a1", "GitHub", "me", "secret-1");
    ready_with_backup(a, key);
    b.add_account("b1", "Bank", "me", "secret-2");
    test::make_ready(b, key);

    b.host.take_events();
    pull_now(b);
    EXPECT_EQ(b.accounts().size(), 2U);
    EXPECT_EQ(b.host.count("vault-changed"), 1U);
    EXPECT_EQ(b.host.count("backup-changed"), 1U);
    // b1 is only here: an upload 3 seconds later.
    const auto before = requests(service, "PUT");
    b.clock().advance(3s);
    EXPECT_EQ(requests(service, "PUT"), before + 1);

    // A: a new revision that brings in nothing new for the vault emits only backup-changed.
    a.host.take_events();
    pull_now(a);
    EXPECT_EQ(a.accounts().size(), 2U);
    a.use();
    ASSERT_TRUE(a.call("backup_now").ok);
    b.host.take_events();
    b.clock().advance(31s);
    pull_now(b);
    EXPECT_EQ(b.host.count("vault-changed"), 0U);
    EXPECT_EQ(b.host.count("backup-changed"), 1U);
}

// An icon a snapshot cannot carry (a picture icon of ~49 KB), on one account here and on the
// other account there: each backup lacks an icon the other side carries. The two settle on one
// backup that carries both small icons, and pulls then upload nothing.
TEST(BackupSchedule, CrossedLargeIconsSettleOnOneBackup) {
    auto png = [](std::size_t bytes, std::uint8_t fill) {
        Bytes icon(bytes, fill);
        std::copy_n("\x89PNG", 4, icon.begin());
        return "data:image/png;base64," + crypto::b64_encode(icon);
    };
    mock::BackupService service;
    const auto key = test::test_key();
    Installation a(service.base());
    Installation b(service.base());
    a.add_account("p", "P", "me", "secret-p", 1'700'000'000, png(49'000, 'a'));
    a.add_account("q", "Q", "me", "secret-q", 1'700'000'000, png(1'000, 'a'));
    b.add_account("p", "P", "me", "secret-p", 1'700'000'000, png(1'000, 'b'));
    b.add_account("q", "Q", "me", "secret-q", 1'700'000'000, png(49'000, 'b'));
    ready_with_backup(a, key);
    test::make_ready(b, key);

    // Each side pulls in turn, and its follow-up upload, if it asks for one, runs.
    auto uploads_of_a_pull = [&](Installation& at) {
        const auto before = requests(service, "PUT");
        pull_now(at);
        at.clock().advance(3s);
        at.clock().advance(PULL_INTERVAL);
        return requests(service, "PUT") - before;
    };
    std::size_t uploads = 0;
    for (int round = 0; round < 2; ++round) {
        uploads += uploads_of_a_pull(b);
        uploads += uploads_of_a_pull(a);
    }
    EXPECT_LE(uploads, 2U);
    std::size_t after = 0;
    for (int round = 0; round < 3; ++round) {
        after += uploads_of_a_pull(b);
        after += uploads_of_a_pull(a);
    }
    std::printf("crossed icons: uploads before settling %zu, after %zu\n", uploads, after);
    EXPECT_EQ(after, 0U);

    auto envelope = crypto::read_envelope(service.backup_of("user-1")->envelope_json);
    auto stored = crypto::open(*envelope, key);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->accounts.size(), 2U);
    for (const auto& entry : stored->accounts) {
        SCOPED_TRACE(entry.id);
        ASSERT_TRUE(entry.icon);
        EXPECT_EQ(entry.icon->size(), 1'000U);
    }
}

TEST(BackupSchedule, FailedUploadIsRetriedByTheNextPull) {
    mock::BackupService service;
    Installation a(service.base());
    a.add_account("a1", "GitHub", "me", "secret-1");
    ready_with_backup(a, test::test_key());
    a.add_account("a2", "Mail", "me", "secret-2");
    change(a);
    service.script("v1/backup", 503);
    a.clock().advance(3s);
    EXPECT_EQ(a.core->backup.inner.lock()->message, "unavailable");
    const auto before = requests(service, "PUT");

    // Nothing changed on the service, yet the owed upload is made.
    pull_now(a);
    a.clock().advance(3s);
    EXPECT_EQ(requests(service, "PUT"), before + 1);
    EXPECT_FALSE(a.core->backup.inner.lock()->message);
    auto envelope = crypto::read_envelope(service.backup_of("user-1")->envelope_json);
    EXPECT_EQ(crypto::open(*envelope, test::test_key())->accounts.size(), 2U);
}

TEST(BackupSchedule, PullFindsThePasswordChangedElsewhere) {
    mock::BackupService service;
    Installation a(service.base());
    Installation b(service.base());
    ready_with_backup(a, test::test_key());
    test::make_ready(b, test::test_key());
    ASSERT_TRUE(b.call("backup_now").ok);
    b.use();
    ASSERT_TRUE(save_key(*b.core, test::test_key("another password here")));
    ASSERT_TRUE(b.call("backup_now").ok);

    pull_now(a);
    EXPECT_EQ(a.phase(), "needsUnlock");
    EXPECT_EQ(a.core->backup.inner.lock()->message, "passwordChangedElsewhere");
    EXPECT_EQ(a.host.count("backup-changed"), 1U);
}

TEST(BackupSchedule, PullWhileUnreachableChangesNothing) {
    mock::BackupService service;
    Installation a(service.base());
    ready_with_backup(a, test::test_key());
    a.host.take_events();
    a.core->backup.wiring.lock()->client.base = "http://127.0.0.1:9";
    const auto revision = a.setting(REVISION);
    pull_now(a);
    EXPECT_EQ(a.setting(REVISION), revision);
    EXPECT_TRUE(a.host.take_events().empty());
    EXPECT_EQ(a.phase(), "ready");
}

std::size_t stored_accounts(const mock::BackupService& service) {
    auto envelope = crypto::read_envelope(service.backup_of("user-1")->envelope_json);
    auto snapshot = crypto::open(*envelope, test::test_key());
    return snapshot ? snapshot->accounts.size() : 0;
}

// A change whose upload had not run when the program ended goes up after the next start,
// without another edit; so does one made while an upload was already under way.
TEST(BackupSchedule, OwedUploadSurvivesARestart) {
    mock::BackupService service;
    Installation a(service.base());
    a.add_account("a1", "GitHub", "me", "secret-1");
    ready_with_backup(a, test::test_key());

    a.add_account("a2", "Mail", "me", "secret-2");
    change(a);
    a.restart();  // before its upload fell due
    const auto before = requests(service, "PUT");
    pull_now(a);  // the service holds the revision this installation knows
    a.clock().advance(3s);
    EXPECT_EQ(requests(service, "PUT"), before + 1);
    EXPECT_EQ(stored_accounts(service), 2U);
    EXPECT_EQ(a.setting(UPLOAD_OWED), "");

    // A change made while an upload is under way is not in what that upload stores: it stays
    // owed.
    service.before_next("PUT", "v1/backup", [&] {
        a.add_account("a3", "Chat", "me", "secret-3");
        change(a);
    });
    ASSERT_TRUE(a.call("backup_now").ok);
    EXPECT_EQ(stored_accounts(service), 2U);
    a.restart();
    unlock_app(a);  // the unlock after a start uploads at once
    a.clock().advance(0s);
    EXPECT_EQ(stored_accounts(service), 3U);
    EXPECT_EQ(a.setting(UPLOAD_OWED), "");

    // Nothing is owed any more: the next pull uploads nothing.
    const auto settled = requests(service, "PUT");
    a.clock().advance(31s);
    pull_now(a);
    a.clock().advance(3s);
    EXPECT_EQ(requests(service, "PUT"), settled);
}

std::string png_icon(std::size_t bytes) {
    Bytes png(bytes, 0x42);
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G'};
    std::copy(std::begin(signature), std::end(signature), png.begin());
    return "data:image/png;base64," + crypto::b64_encode(png);
}

// Two installations whose icons together exceed the snapshot's budget, each listing its own
// accounts first: both carry the same icons, so once each holds the other's accounts their
// pulls find nothing to upload.
TEST(BackupSchedule, IconsOverTheBudgetConverge) {
    mock::BackupService service;
    const auto key = test::test_key();
    Installation a(service.base());
    Installation b(service.base());
    for (int i = 10; i < 24; ++i) {
        a.add_account("a" + std::to_string(i), "A", "me", "secret-a", 1'700'000'000, png_icon(30'000));
        b.add_account("b" + std::to_string(i), "B", "me", "secret-b", 1'700'000'000, png_icon(30'000));
    }
    ready_with_backup(a, key);
    test::make_ready(b, key);
    auto round = [&] {
        for (Installation* at : {&b, &a}) {
            at->clock().advance(31s);
            pull_now(*at);
            at->clock().advance(3s);
        }
    };
    round();
    ASSERT_EQ(a.accounts().size(), 28U);
    ASSERT_EQ(b.accounts().size(), 28U);
    const auto settled = requests(service, "PUT");
    round();
    round();
    EXPECT_EQ(requests(service, "PUT"), settled);
}

// Two installations on one service, each adding and editing, converge through their pulls.
TEST(BackupSchedule, TwoInstallationsConverge) {
    mock::BackupService service;
    const auto key = test::test_key();
    Installation a(service.base());
    Installation b(service.base());
    a.add_account("a1", "GitHub", "me", "secret-a1");
    ready_with_backup(a, key);
    test::make_ready(b, key);
    ASSERT_TRUE(b.call("backup_unlock", R"({"password":"correct horse battery"})").ok);
    ASSERT_EQ(b.accounts().size(), 1U);

    // Each adds one; A also edits a1 later than anything else.
    a.add_account("a2", "Mail", "me", "secret-a2");
    change(a);
    b.add_account("b1", "Bank", "me", "secret-b1");
    change(b);
    a.clock().advance(3s);
    b.clock().advance(3s);  // conflict, merge, retry
    {
        auto store = a.core->store.lock();
        AccountPatch patch;
        patch.issuer = "GitHub Enterprise";
        ASSERT_TRUE(store->update("a1", patch));
        auto stmt = store->prepare("UPDATE accounts SET updated_at = 1900000000 WHERE id = 'a1'");
        ASSERT_TRUE(stmt->run());
    }
    change(a);
    a.clock().advance(3s);  // conflict with B's upload, merge, retry
    b.clock().advance(31s);
    pull_now(b);
    a.clock().advance(31s);
    pull_now(a);
    b.clock().advance(3s);
    a.clock().advance(3s);

    for (Installation* at : {&a, &b}) {
        auto accounts = at->accounts();
        ASSERT_EQ(accounts.size(), 3U);
        std::vector<std::string> ids;
        for (const auto& account : accounts) ids.push_back(account.id);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<std::string>{"a1", "a2", "b1"}));
        for (const auto& account : accounts) {
            if (account.id == "a1") {
                EXPECT_EQ(account.issuer, "GitHub Enterprise");
            }
        }
    }
    auto envelope = crypto::read_envelope(service.backup_of("user-1")->envelope_json);
    EXPECT_EQ(crypto::open(*envelope, key)->accounts.size(), 3U);
}

}  // namespace
}  // namespace zentoka::backup

// The program killed (SIGKILL) in the middle of backup work, then started again on the same
// vault and keyring: no account is lost, no account row lacks its keychain item, and what was
// owed to the service still reaches it.
//
// The killed run is a child process (this program again, started with ZENTOKA_KILL_ROLE): it
// runs the backup with the real Secret Service and is killed at a moment the test waits for.
// The keyring has to outlive the child, so these tests run only in a private session of their
// own (ctest: backup_kill_in_session), where no other test shares the keyring's items.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "commands/common.hpp"
#include "mock/backup_env.hpp"
#include "mock/backup_ready.hpp"
#include "mock/backup_service.hpp"
#include "mock/self_child.hpp"

namespace zentoka {
namespace {

using namespace std::chrono_literals;
using test::Installation;

constexpr const char* PASSWORD = R"({"password":"correct horse battery"})";
// Generous: the machine may be busy; a child that never gets there fails the test.
constexpr auto LIMIT = 120s;

// ---- the killed run ----

// The real keyring, but the run stops for good (until killed) once it has written `count`
// account secrets, after telling the test through `fd`.
class StopAfterSecrets final : public platform::keychain::Backend {
public:
    StopAfterSecrets(std::shared_ptr<Backend> real, int count, int fd)
        : real_(std::move(real)), left_(count), fd_(fd) {}
    keychain::Status add(const keychain::Query& query, std::span<const std::uint8_t> bytes) override {
        return written(query, real_->add(query, bytes));
    }
    keychain::Status update(const keychain::Query& query, std::span<const std::uint8_t> bytes) override {
        return written(query, real_->update(query, bytes));
    }
    platform::keychain::Data copy(const keychain::Query& query) override { return real_->copy(query); }
    keychain::Status remove(const keychain::Query& query) override { return real_->remove(query); }
    keychain::Status remove_every_account(const keychain::Query& query) override {
        return real_->remove_every_account(query);
    }
    bool has_default_keychain() override { return real_->has_default_keychain(); }

private:
    keychain::Status written(const keychain::Query& query, keychain::Status status) {
        if (status == keychain::Status::Success && query.service == keychain::SERVICE && --left_ == 0) {
            (void)::write(fd_, "!", 1);
            for (;;) ::pause();
        }
        return status;
    }
    std::shared_ptr<Backend> real_;
    int left_;
    int fd_;
};

int run_child(std::string_view role) {
    const std::string base = std::getenv("ZENTOKA_KILL_SERVICE");
    const std::filesystem::path dir = std::getenv("ZENTOKA_KILL_DIR");
    if (role == "upload") {
        // A change, and its upload once due; the service holds that upload until we are killed.
        Installation at(base, dir, platform::keychain::secret_service());
        at.add_account("k2", "Mail", "me", "secret-k2");
        commands::changed(*at.core, at.host);
        at.clock().idle();
        at.clock().advance(3s);
        return 2;
    }
    if (role == "edit") {
        // One edit, answered; the test kills us as soon as it hears of the answer.
        const int fd = std::atoi(std::getenv("ZENTOKA_KILL_FD"));
        Installation at(base, dir, platform::keychain::secret_service());
        const std::string issuer = std::getenv("ZENTOKA_KILL_ISSUER");
        auto edited = at.call("update_account", R"({"id":"k1","patch":{"issuer":")" + issuer + R"("}})");
        if (!edited.ok) return 4;
        (void)::write(fd, "!", 1);
        for (;;) ::pause();
    }
    if (role == "restore") {
        const int fd = std::atoi(std::getenv("ZENTOKA_KILL_FD"));
        auto keys = std::make_shared<StopAfterSecrets>(platform::keychain::secret_service(), 3, fd);
        Installation at(base, dir, keys);
        (void)at.call("backup_unlock", PASSWORD);
        return 2;
    }
    return 3;
}

// ---- the test's side ----

class BackupKill : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("ZENTOKA_KILL_KEYRING") == nullptr) {
            GTEST_SKIP() << "runs in a private session of its own (ctest: backup_kill_in_session)";
        }
        keychain::use_backend(platform::keychain::secret_service());
        (void)keychain::imp::delete_item(backup::SESSION_ITEM);
        (void)keychain::imp::delete_item(backup::KEY_ITEM);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Starts this program as the run to be killed.
    pid_t start_child(const std::string& role, int fd = -1, std::vector<std::string> extra = {}) {
        extra.push_back("ZENTOKA_KILL_ROLE=" + role);
        extra.push_back("ZENTOKA_KILL_SERVICE=" + service.base());
        extra.push_back("ZENTOKA_KILL_DIR=" + dir.string());
        extra.push_back("ZENTOKA_KILL_FD=" + std::to_string(fd));
        return test::start_self(extra);
    }

    static void kill_child(pid_t pid) {
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended by itself";
    }

    // Every account row has its secret in the keychain (not only in a cache of a run).
    static void every_row_has_its_secret(Installation& at) {
        at.use();
        for (const Account& account : at.accounts()) {
            EXPECT_TRUE(keychain::imp::load(account.id)) << account.id;
        }
    }

    std::optional<backup::Snapshot> stored() {
        auto envelope = backup::crypto::read_envelope(service.backup_of("user-1")->envelope_json);
        auto snapshot = backup::crypto::open(*envelope, test::test_key());
        if (!snapshot) return std::nullopt;
        return std::move(*snapshot);
    }
    std::size_t stored_accounts() {
        auto snapshot = stored();
        return snapshot ? snapshot->accounts.size() : 0;
    }

    // Waits until the child writes its one byte; false when it never does.
    static bool heard(int fd) {
        pollfd ready{fd, POLLIN, 0};
        return ::poll(&ready, 1, static_cast<int>(std::chrono::milliseconds(LIMIT).count())) == 1 &&
               (ready.revents & POLLIN) != 0;
    }

    mock::BackupService service;
    std::filesystem::path dir = Installation::make_dir();
};

TEST_F(BackupKill, DuringAnUpload) {
    {
        Installation at(service.base(), dir, platform::keychain::secret_service());
        at.add_account("k1", "GitHub", "me", "secret-k1");
        test::make_ready(at, test::test_key());
        ASSERT_TRUE(at.call("backup_now").ok);
    }
    // The child's upload is held in flight; it is never stored.
    std::promise<void> arrived;
    std::promise<void> killed;
    auto done = killed.get_future().share();
    service.before_next("PUT", "v1/backup", [&arrived, done] {
        arrived.set_value();
        (void)done.wait_for(LIMIT);
    });
    service.script("v1/backup", 503);

    const pid_t child = start_child("upload");
    ASSERT_GT(child, 0);
    const bool held = arrived.get_future().wait_for(LIMIT) == std::future_status::ready;
    kill_child(child);
    killed.set_value();
    ASSERT_TRUE(held) << "the child's upload never arrived";
    ASSERT_EQ(stored_accounts(), 1U);

    Installation again(service.base(), dir, platform::keychain::secret_service());
    ASSERT_EQ(again.accounts().size(), 2U);
    every_row_has_its_secret(again);
    ASSERT_EQ(again.phase(), "ready");
    // The first pull after the start uploads what was owed, without another edit.
    backup::pull(*again.core, again.host);
    again.clock().idle();
    again.clock().advance(3s);
    EXPECT_EQ(stored_accounts(), 2U);
}

// Killed the moment an edit has answered, before its upload is due: the next start still owes
// that upload, and its first pull (the service unchanged) sends it.
TEST_F(BackupKill, RightAfterAnEdit) {
    {
        Installation at(service.base(), dir, platform::keychain::secret_service());
        at.add_account("k1", "GitHub", "me", "secret-k1");
        test::make_ready(at, test::test_key());
        ASSERT_TRUE(at.call("backup_now").ok);
    }
    constexpr int RUNS = 10;
    int missing = 0;
    for (int run = 1; run <= RUNS; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const std::string issuer = "edit-" + std::to_string(run);
        int pipe_fds[2];
        ASSERT_EQ(::pipe(pipe_fds), 0);
        const pid_t child = start_child("edit", pipe_fds[1], {"ZENTOKA_KILL_ISSUER=" + issuer});
        ::close(pipe_fds[1]);
        ASSERT_GT(child, 0);
        const bool answered = heard(pipe_fds[0]);
        kill_child(child);
        ::close(pipe_fds[0]);
        ASSERT_TRUE(answered) << "the child's edit never answered";

        Installation again(service.base(), dir, platform::keychain::secret_service());
        ASSERT_EQ(again.accounts().at(0).issuer, issuer);
        backup::pull(*again.core, again.host);
        again.clock().idle();
        again.clock().advance(3s);
        auto snapshot = stored();
        ASSERT_TRUE(snapshot);
        if (snapshot->accounts.at(0).issuer != issuer) ++missing;
    }
    std::printf("kill right after an edit x %d: changes missing from the backup after restart: %d\n", RUNS,
                missing);
    EXPECT_EQ(missing, 0);
}

TEST_F(BackupKill, DuringARestore) {
    // The service holds five accounts; this installation has one of its own.
    {
        Installation elsewhere(service.base());
        for (int i = 1; i <= 5; ++i) {
            elsewhere.add_account("r" + std::to_string(i), "Remote", "me" + std::to_string(i),
                                  "secret-r" + std::to_string(i));
        }
        test::make_ready(elsewhere, test::test_key());
        ASSERT_TRUE(elsewhere.call("backup_now").ok);
    }
    {
        Installation at(service.base(), dir, platform::keychain::secret_service());
        at.add_account("l1", "Local", "me", "secret-l1");
        ASSERT_TRUE(at.call("backup_sign_in").ok);
        ASSERT_EQ(at.phase(), "needsUnlock");
    }

    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    const pid_t child = start_child("restore", pipe_fds[1]);
    ::close(pipe_fds[1]);
    ASSERT_GT(child, 0);
    // Killed once the third restored secret is written (its row not yet).
    const bool stopped = heard(pipe_fds[0]);
    kill_child(child);
    ::close(pipe_fds[0]);
    ASSERT_TRUE(stopped) << "the child's restore never got there";

    Installation again(service.base(), dir, platform::keychain::secret_service());
    auto accounts = again.accounts();
    EXPECT_EQ(accounts.size(), 3U);  // l1 and the first two restored
    every_row_has_its_secret(again);
    EXPECT_EQ(again.phase(), "needsUnlock");

    // Opening the backup again finishes the restore and uploads what only this vault had.
    auto opened = again.call("backup_unlock", PASSWORD);
    ASSERT_TRUE(opened.ok) << opened.body;
    again.clock().idle();
    again.clock().advance(0s);
    EXPECT_EQ(again.accounts().size(), 6U);
    every_row_has_its_secret(again);
    EXPECT_EQ(stored_accounts(), 6U);
}

}  // namespace
}  // namespace zentoka

int main(int argc, char** argv) {
    if (const char* role = std::getenv("ZENTOKA_KILL_ROLE")) return zentoka::run_child(role);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

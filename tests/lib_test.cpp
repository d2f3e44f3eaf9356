// Start-up without a window: the data directory, the vault, the lock at start, and the run
// and window events.

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "commands/dispatch.hpp"
#include "core.hpp"
#include "keychain.hpp"
#include "mock/host.hpp"
#include "platform/keychain_memory.hpp"

namespace zentoka {
namespace {

namespace fs = std::filesystem;

class Setup : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/zentoka-lib-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        home_ = pattern;
        ::setenv("HOME", home_.c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
    }
    void TearDown() override {
        // Each Core of a start is gone by now and has joined its load of the secrets: nothing
        // of it reaches the host after this.
        fs::permissions(home_, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(home_);
    }

    // Waits (a bounded time) until the pages heard "vault-changed" at least `n` times.
    bool announced(std::size_t n) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            // The whole event list is counted again in each round, so n is a total for the test
            // and not a number of new events. After two open starts a caller asks for 2; with n =
            // 0 the answer is true at once.
            std::size_t heard = 0;
            for (const auto& event : host_.events()) heard += event.name == "vault-changed";
            if (heard >= n) return true;
            if (std::chrono::steady_clock::now() > give_up) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    fs::path vault_dir() const { return home_ / ".local" / "share" / "morveltazentokamac"; }

    std::expected<std::shared_ptr<Core>, std::string> start() {
        // Clears what an earlier start left, so that after a failed start a null handed_over_
        // shows that no Core was handed over. It also gives up the fixture's hold on the earlier
        // Core.
        handed_over_.reset();
        auto started = setup(host_, [this](std::shared_ptr<Core> core) { handed_over_ = std::move(core); });
        // A locked start is not counted. TearDown would otherwise wait the full 20 seconds for an
        // announcement and then fail.
        if (started && !(*started)->is_locked()) ++open_starts_;
        return started;
    }

    // Starts once so the vault exists, then runs `sql` on it.
    void prepare_vault(const std::string& sql) {
        // The local result ends with this function, but handed_over_ keeps the Core until the next
        // start() clears it.
        auto first = start();
        ASSERT_TRUE(first) << first.error();
        ASSERT_TRUE((*first)->store.lock()->exec(sql));
    }

    fs::path home_;
    test::FakeHost host_;
    std::shared_ptr<Core> handed_over_;
    std::size_t open_starts_ = 0;
};

// The in-memory keychain, whose reads of account secrets wait until the test opens the gate.
class GatedKeychain final : public platform::keychain::Backend {
public:
    using Query = platform::keychain::Query;
    using Status = platform::keychain::Status;

    ~GatedKeychain() override { open(); }
    // The gate does not close again: reads that arrive later find open_ set and pass without
    // waiting.
    void open() {
        std::lock_guard hold(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    // Reads waiting at the gate.
    int waiting() {
        std::lock_guard hold(mutex_);
        return waiting_;
    }

    Status add(const Query& q, std::span<const std::uint8_t> b) override { return inner.add(q, b); }
    Status update(const Query& q, std::span<const std::uint8_t> b) override { return inner.update(q, b); }
    platform::keychain::Data copy(const Query& q) override {
        // The probe passes without stopping, so waiting() counts reads of secrets only.
        if (q.account != keychain::PROBE_ACCOUNT) {
            std::unique_lock hold(mutex_);
            ++waiting_;
            // The wait gives up the mutex while it sleeps, which lets open() and waiting() take it
            // in the meantime.
            opened_.wait(hold, [this] { return open_; });
            --waiting_;
        }
        // Runs after the lock's block has ended, so reads let through together do not hold the
        // gate's mutex while they copy.
        return inner.copy(q);
    }
    Status remove(const Query& q) override { return inner.remove(q); }
    bool has_default_keychain() override { return inner.has_default_keychain(); }

    // Public so that a test can store items directly, past the gate.
    platform::keychain::MemoryKeychain inner;

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    int waiting_ = 0;
};

// The mask drops the file type and keeps the permission bits. A path that cannot be read gives 0,
// which none of the tests expects as a mode.
unsigned mode_of(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
}

TEST_F(Setup, FirstStartCreatesAPrivateDirectoryAndTheVault) {
    auto core = start();
    ASSERT_TRUE(core) << core.error();
    EXPECT_EQ(handed_over_, *core);

    // The directories above the data directory are made by the same start, so they must be private
    // as well.
    for (const fs::path& dir : {home_ / ".local", home_ / ".local" / "share", vault_dir()}) {
        SCOPED_TRACE(dir.string());
        EXPECT_TRUE(fs::is_directory(dir));
        EXPECT_EQ(mode_of(dir), 0700U);
    }
    EXPECT_TRUE(fs::is_regular_file(vault_dir() / "zentoka.sqlite3"));

    auto groups = (*core)->store.lock()->groups();
    ASSERT_TRUE(groups);
    ASSERT_EQ(groups->size(), 3U);
    EXPECT_EQ((*groups)[0].name, "個人");
    EXPECT_EQ((*groups)[1].name, "仕事");
    EXPECT_EQ((*groups)[2].name, "開発");

    // Not onboarded: open, lock off, nothing cached, nothing copied, default hot key.
    EXPECT_FALSE((*core)->is_locked());
    EXPECT_FALSE((*core)->lock.lock()->lock_enabled);
    EXPECT_EQ((*core)->lock.lock()->auto_lock_secs, 0U);
    EXPECT_TRUE((*core)->secrets.lock()->empty());
    EXPECT_FALSE((*core)->clipboard.lock()->has_value());
    EXPECT_EQ((*core)->copy_generation.load(), 0U);
    EXPECT_FALSE((*core)->temp_dir.empty());
    EXPECT_EQ((*core)->shortcut.text(), "shift+super+Space");

    // A second start finds everything in place and adds no groups.
    core->reset();
    // The test has just let go of its own reference, and start() drops the fixture's before it
    // calls setup().
    auto again = start();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ((*again)->store.lock()->groups()->size(), 3U);
}

// Start-up does not wait for the keychain: the windows are served at once, an account whose
// secret is still on its way is not shown as missing its key, and its code follows with a
// "vault-changed" once the secret is in.
TEST_F(Setup, SecretsLoadBesideTheWindows) {
    prepare_vault(
        "INSERT INTO settings VALUES ('onboardingDone','1'),('lockEnabled','0');"
        "INSERT INTO accounts (id, issuer, account_name, kind, algorithm, digits, period, counter, group_id, "
        "favorite, color, note, website, icon, sort_order, created_at, last_used_at, updated_at) VALUES "
        "('acc-1', 'Shop', 'bob', 'totp', 'SHA1', 6, 30, 0, NULL, 0, 'blue', '', '', NULL, 0, 100, NULL, "
        "100)");
    ASSERT_TRUE(announced(open_starts_));
    auto kc = std::make_shared<GatedKeychain>();
    keychain::use_backend(kc);
    kc->inner.put(keychain::imp::shared_in(keychain::SERVICE, "acc-1"), std::vector<std::uint8_t>(10, 7));
    const std::size_t heard_before = open_starts_;

    auto started = std::async(std::launch::async, [this] { return start(); });
    const bool returned = started.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) kc->open();
    ASSERT_TRUE(returned) << "start-up waited for the keychain";
    auto core = started.get();
    ASSERT_TRUE(core) << core.error();
    while (kc->waiting() == 0) std::this_thread::yield();

    auto ask = [&](std::string command) {
        std::optional<commands::Reply> answer;
        commands::Request request{"main", std::move(command), "application/json", "{}", {}};
        EXPECT_TRUE(commands::dispatch(*core, host_, std::move(request),
                                       [&](commands::Reply reply) { answer = std::move(reply); }));
        EXPECT_TRUE(answer && answer->ok);
        return answer ? nlohmann::json::parse(answer->body) : nlohmann::json();
    };
    EXPECT_EQ(ask("vault")["accounts"][0]["missingKey"], false);
    EXPECT_TRUE(ask("codes").empty());

    kc->open();
    ASSERT_TRUE(announced(heard_before + 1));
    EXPECT_EQ(ask("codes").size(), 1U);
    EXPECT_EQ(ask("vault")["accounts"][0]["missingKey"], false);
    keychain::use_backend(std::make_shared<platform::keychain::MemoryKeychain>());
}

// The directory is made with mode 0755, as if it had been there before the first start, and the
// start has to take away the rights of group and others.
TEST_F(Setup, ANarrowerModeIsGivenToADataDirectoryMadeBefore) {
    fs::create_directories(vault_dir());
    fs::permissions(vault_dir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    auto core = start();
    ASSERT_TRUE(core) << core.error();
    EXPECT_EQ(mode_of(vault_dir()), 0700U);
}

TEST_F(Setup, DataDirectoryFollowsXdgDataHome) {
    struct Case {
        const char* xdg;  // nullptr: unset
        fs::path expected;
    };
    // An empty or relative XDG_DATA_HOME counts as unset, so the first three rows give the same
    // path under the home directory.
    const std::vector<Case> cases = {
        {nullptr, home_ / ".local/share/morveltazentokamac"},
        {"", home_ / ".local/share/morveltazentokamac"},
        {"relative/data", home_ / ".local/share/morveltazentokamac"},  // not absolute: ignored
        {"/srv/data", "/srv/data/morveltazentokamac"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg ? c.xdg : "(unset)");
        if (c.xdg) {
            ::setenv("XDG_DATA_HOME", c.xdg, 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        // The function is asked directly and not through a start, so only the path is checked. The
        // value left by the last row is unset again by the next SetUp().
        auto dir = data_dir();
        ASSERT_TRUE(dir) << dir.error();
        EXPECT_EQ(*dir, c.expected);
    }
}

TEST_F(Setup, LockAtStartFollowsTheSettings) {
    struct Case {
        std::string sql;
        bool locked;
        bool lock_enabled;
        std::uint64_t auto_lock;
    };
    // The start is locked only when both onboardingDone and lockEnabled are '1'. With lockEnabled
    // alone the setting is kept but the vault stays open. Values other than '1', such as 'yes',
    // count as off, and an autoLock that is negative or not a number becomes 0.
    const std::vector<Case> cases = {
        {"", false, false, 0},
        {"INSERT INTO settings VALUES ('onboardingDone','1'),('lockEnabled','1'),('autoLock','60')", true,
         true, 60},
        {"INSERT INTO settings VALUES ('onboardingDone','1'),('lockEnabled','0')", false, false, 0},
        {"INSERT INTO settings VALUES ('onboardingDone','0'),('lockEnabled','1')", false, true, 0},
        {"INSERT INTO settings VALUES ('lockEnabled','1')", false, true, 0},
        {"INSERT INTO settings VALUES ('onboardingDone','1'),('lockEnabled','yes')", false, false, 0},
        {"INSERT INTO settings VALUES ('autoLock','-300')", false, false, 0},
        {"INSERT INTO settings VALUES ('autoLock','soon')", false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        // Removes the vault of the case before, whose settings rows would otherwise still be
        // there.
        fs::remove_all(home_ / ".local");
        // Without SQL this step is skipped, so the start below is the very first one and runs on a
        // new vault.
        if (!c.sql.empty()) prepare_vault(c.sql);
        auto core = start();
        ASSERT_TRUE(core) << core.error();
        auto state = (*core)->lock.lock();
        EXPECT_EQ(state->locked, c.locked);
        EXPECT_EQ(state->lock_enabled, c.lock_enabled);
        EXPECT_EQ(state->auto_lock_secs, c.auto_lock);
        EXPECT_FALSE(state->last_activity.has_value());
        EXPECT_FALSE(state->authenticating);
    }
}

// A settings table that cannot be read must not start the app with the lock off. The view
// answers the keys in `readable` but fails (integer overflow) for the keys in `broken`.
TEST_F(Setup, UnreadableLockSettingsStartLocked) {
    struct Case {
        std::vector<std::string> broken;
        std::string readable;  // rows that read fine
        bool lock_enabled;
    };
    // A failed read of either key locks the start. lock_enabled still follows lockEnabled where
    // that can be read, so the first row is locked with the setting off; where it cannot be read,
    // it counts as on.
    const std::vector<Case> cases = {
        {{"onboardingDone"}, "('lockEnabled','0')", false},
        {{"onboardingDone"}, "('lockEnabled','1')", true},
        {{"lockEnabled"}, "('onboardingDone','1')", true},
        {{"lockEnabled"}, "('onboardingDone','0')", true},
        {{"onboardingDone", "lockEnabled"}, "('autoLock','60')", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.readable);
        std::string failing;
        for (const auto& key : c.broken) {
            // The smallest 64-bit integer has no positive counterpart, so SQLite's abs() fails on
            // it. The error appears only when the row is read, which leaves the other keys of the
            // view usable.
            failing += (failing.empty() ? "" : ",") + ("('" + key + "', -9223372036854775808)");
        }
        fs::remove_all(home_ / ".local");
        // A view cannot be written like a table, so the row that marks the default groups as
        // created is carried over by hand for the start to find.
        prepare_vault(
            "DROP TABLE settings;"
            "CREATE TABLE good(k TEXT, v TEXT);"
            "INSERT INTO good VALUES ('defaultGroupsCreated','1')," +
            c.readable +
            ";"
            "CREATE TABLE bad(k TEXT, n INTEGER);"
            "INSERT INTO bad VALUES " +
            failing +
            ";"
            "CREATE VIEW settings(key, value) AS "
            "SELECT k, v FROM good UNION ALL SELECT k, abs(n) FROM bad;");
        auto core = start();
        ASSERT_TRUE(core) << core.error();
        EXPECT_TRUE((*core)->is_locked());
        EXPECT_EQ((*core)->lock.lock()->lock_enabled, c.lock_enabled);
    }
}

// Another connection (a second copy of the program starting, a backup tool) holding the write
// lock must not stop a start that has nothing to migrate; the busy wait alone would take 5 s
// and then fail it.
TEST_F(Setup, StartsWhileAnotherConnectionWritesWhenNothingNeedsMigrating) {
    // The statement changes nothing. It is here for the start that goes with it, which leaves a
    // vault with nothing to migrate.
    prepare_vault("SELECT 1");
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((vault_dir() / "zentoka.sqlite3").c_str(), &other), SQLITE_OK);
    // BEGIN IMMEDIATE takes the write lock at once and holds it until the ROLLBACK, so the start
    // between them can read but would have to wait to write.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE; INSERT INTO settings (key, value) VALUES ('other', 'x')",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    auto core = start();
    // The other connection is ended before the assertion, which would otherwise leave it open when
    // the start has failed.
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    ASSERT_TRUE(core) << core.error();
    EXPECT_EQ((*core)->store.lock()->groups()->size(), 3U);
}

TEST_F(Setup, FailsWhenTheVaultCannotBeOpened) {
    // The database file's name taken by a directory.
    fs::create_directories(vault_dir() / "zentoka.sqlite3");
    auto core = start();
    ASSERT_FALSE(core);
    EXPECT_NE(core.error().find("zentoka.sqlite3"), std::string::npos) << core.error();
    // On failure the callback is not called, so the caller is never given a Core without a usable
    // vault.
    EXPECT_EQ(handed_over_, nullptr);
}

TEST_F(Setup, FailsWhenTheDataDirectoryCannotBeCreated) {
    // The stream is a temporary and closes at the end of the statement, so the file exists before
    // the start tries to make a directory of that name.
    std::ofstream(home_ / ".local") << "a file where the directory belongs";
    auto core = start();
    ASSERT_FALSE(core);
    EXPECT_NE(core.error().find(".local"), std::string::npos) << core.error();
}

TEST(Events, ClosingMainHidesIt) {
    test::FakeHost host;
    host.set_visible("main", true);
    bool prevent = false;
    // There is no Core in these tests: window events must be handled without one. The last
    // argument is an output, and true keeps the shell from closing the window.
    on_window_event(nullptr, host, "main", shell::WindowEvent::CloseRequested, prevent);
    EXPECT_TRUE(prevent);
    EXPECT_FALSE(host.window_visible("main"));

    // Closing quick is the shell's own business.
    prevent = false;
    on_window_event(nullptr, host, "quick", shell::WindowEvent::CloseRequested, prevent);
    EXPECT_FALSE(prevent);
}

TEST(Events, QuickLosingFocusIsDismissedOnlyWhenVisible) {
    test::FakeHost host;
    bool prevent = false;
    on_window_event(nullptr, host, "quick", shell::WindowEvent::Blurred, prevent);
    EXPECT_TRUE(host.window_calls().empty());

    host.set_visible("quick", true);
    on_window_event(nullptr, host, "quick", shell::WindowEvent::Blurred, prevent);
    // Dismissed: the panel is told to close, and the window is hidden 900 ms later.
    EXPECT_EQ(host.events(), (std::vector<test::FakeHost::Event>{{"quick-dismiss", "null", "quick"}}));
    EXPECT_EQ(host.delays(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(900)});
    EXPECT_TRUE(host.window_calls().empty());
    host.pass_delays();
    EXPECT_EQ(host.window_calls(), std::vector<std::string>{"hide:quick"});
    EXPECT_FALSE(host.window_visible("quick"));

    // main losing focus, quick gaining it: nothing.
    on_window_event(nullptr, host, "main", shell::WindowEvent::Blurred, prevent);
    on_window_event(nullptr, host, "quick", shell::WindowEvent::Focused, prevent);
    EXPECT_EQ(host.window_calls().size(), 1U);
}

TEST(Events, ReopenShowsMainInOrder) {
    test::FakeHost host;
    on_run_event(nullptr, host, shell::RunEvent::Reopen);
    // The order matters here, since the vectors are compared element by element: the window is
    // restored and shown before it is given the focus.
    EXPECT_EQ(host.window_calls(), (std::vector<std::string>{"unminimize:main", "show:main", "focus:main"}));

    // Quitting before start-up handed Core over is fine too.
    on_run_event(nullptr, host, shell::RunEvent::Exit);
    on_run_event(nullptr, host, shell::RunEvent::Ready);
    // Exit and Ready, also without a Core, leave the three calls of the reopening as they were.
    EXPECT_EQ(host.window_calls().size(), 3U);
}

}  // namespace
}  // namespace zentoka

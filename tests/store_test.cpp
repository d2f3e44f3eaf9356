/*
 * Runs the store against real SQLite files in temporary directories, from opening and migrating a
 * vault to reading rows, patching accounts and merging remote values. Tests built on StoreTest
 * start with the schema and then the migration already run; those that need an older table, a file
 * mode or a path of their own open the store themselves. Rows mostly enter through raw SQL or the
 * insert helper, past the store's own rules, so that bad values can be planted and the reading
 * side judged alone. Calls that merely prepare a test go through must.
 */
#include "store.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Records below are written with designated initializers that leave optional members out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace zentoka {
namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
class TempDir {
public:
    // mkdtemp replaces the six X characters in the buffer it is given, so the template has to be a
    // writable string, and path_ is taken from it afterwards. The constructor throws because
    // gtest's ASSERT macros cannot be used in one.
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "zentoka-store-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        // The error_code overload reports a failed removal without throwing; an exception leaving
        // a destructor would end the whole test run.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // A copy would name the same directory, and the first of the two to be destroyed would delete
    // it under the other.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Throws instead of asserting, because ASSERT macros need a function that returns void. gtest
// reports the exception as a failure of the running test.
Store open_store(const fs::path& file) {
    auto store = Store::open(file);
    if (!store) throw std::runtime_error("open failed: " + store.error().message);
    return std::move(*store);
}

// A failed ASSERT returns from this helper alone: the test is marked as failed, but the caller
// goes on with its next line.
void must(const DbResult<void>& result) { ASSERT_TRUE(result.has_value()) << result.error().message; }

// One account row as the table holds it; the defaults make a plain time-based account.
struct Row {
    std::string id = "a1";
    std::string issuer = "Issuer";
    std::string account_name = "name";
    std::string kind = "totp";
    std::string algorithm = "SHA1";
    // The numbers are signed 64-bit as in the table, not in the narrower or unsigned types of
    // Account, so a test can store a value such as a counter of -1 and see how it is read back.
    std::int64_t digits = 6;
    std::int64_t period = 30;
    std::int64_t counter = 0;
    // An empty optional goes in as NULL. An empty text would count as a reference to a group with
    // the id "", which the foreign key refuses.
    std::optional<std::string> group_id;
    std::int64_t favorite = 0;
    std::string color = "blue";
    std::string note;
    std::string website;
    std::optional<std::string> icon;
    std::int64_t sort_order = 0;
    std::int64_t created_at = 1000;
    std::optional<std::int64_t> last_used_at;
    std::int64_t updated_at = 1000;
};

// Writes the 18 columns with plain SQL and so skips the trimming, palette and time rules of the
// store. The parameter numbers follow the column list; a new column needs its place in the list, a
// number and a bind.
void insert(Store& store, const Row& r) {
    auto stmt = store.prepare(
        "INSERT INTO accounts(id, issuer, account_name, kind, algorithm, digits, period, counter, group_id, "
        "favorite, color, note, website, icon, sort_order, created_at, last_used_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18)");
    ASSERT_TRUE(stmt.has_value()) << stmt.error().message;
    // The binds are chained without a check in between. A bind that fails is remembered by the
    // statement and comes out as the error of run below.
    stmt->bind(1, r.id)
        .bind(2, r.issuer)
        .bind(3, r.account_name)
        .bind(4, r.kind)
        .bind(5, r.algorithm)
        .bind(6, r.digits)
        .bind(7, r.period)
        .bind(8, r.counter)
        .bind(9, r.group_id)
        .bind(10, r.favorite)
        .bind(11, r.color)
        .bind(12, r.note)
        .bind(13, r.website)
        .bind(14, r.icon)
        .bind(15, r.sort_order)
        .bind(16, r.created_at);
    // The optional time is unwrapped by hand, and an account without a last use gets NULL.
    if (r.last_used_at) {
        stmt->bind(17, *r.last_used_at);
    } else {
        stmt->bind_null(17);
    }
    stmt->bind(18, r.updated_at);
    const auto done = stmt->run();
    ASSERT_TRUE(done.has_value()) << done.error().message;
}

// The vault as setup leaves it: schema and migration run.
class StoreTest : public ::testing::Test {
protected:
    // The order matters: migrate looks for a column of the accounts table, so the schema has to
    // have created that table.
    void SetUp() override {
        must(store.run_schema());
        must(store.migrate());
    }

    // The result has two layers: the outer one holds a database error, the inner one is empty for
    // an unknown id. Both turn into exceptions here, so that tests can use the account directly.
    Account get(std::string_view id) {
        auto account = store.account(id);
        if (!account) throw std::runtime_error(account.error().message);
        if (!*account) throw std::runtime_error("no account " + std::string(id));
        return **account;
    }

    // Returns the first column of the first row as an integer. A query without a row throws, so an
    // empty result cannot pass for 0.
    std::int64_t scalar(const std::string& sql) {
        auto stmt = store.prepare(sql);
        if (!stmt) throw std::runtime_error(stmt.error().message);
        auto row = stmt->step();
        if (!row || !*row) throw std::runtime_error("no row for " + sql);
        return sqlite3_column_int64(stmt->handle(), 0);
    }

    // Declared before store on purpose: members are destroyed in reverse order, so the database is
    // closed before its directory is removed.
    TempDir dir;
    Store store = open_store(dir.path() / "zentoka.sqlite3");
};

// ---- opening, schema, file modes

TEST_F(StoreTest, SchemaTurnsOnWalAndForeignKeysAndRunsAgainAtEveryStart) {
    {
        auto stmt = store.prepare("PRAGMA journal_mode");
        ASSERT_TRUE(stmt.has_value());
        ASSERT_TRUE(stmt->step().value());
        // The text belongs to the statement and is valid until the next step or the end of stmt,
        // so it is compared inside this block.
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt->handle(), 0)), "wal");
    }
    // SQLite keeps this setting per connection and not in the file, unlike the WAL mode, so it has
    // to be turned on again whenever the vault is opened.
    EXPECT_EQ(scalar("PRAGMA foreign_keys"), 1);
    // The row is there to show that a second run of schema and migration neither drops nor
    // recreates the table.
    insert(store, Row{});
    must(store.run_schema());
    must(store.migrate());
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM accounts"), 1);
}

// The vault and its journal files hold account names and settings: this user only, whatever
// the process's file-creation mask allows.
TEST(StoreOpen, CreatesTheVaultAndItsJournalFilesForTheUserOnly) {
    TempDir dir;
    const fs::path file = dir.path() / "zentoka.sqlite3";
    // With a mask of 0 the system takes no permission bits away, so the mode 0600 has to come from
    // the store itself. The mask belongs to the whole process; it is put back before the first
    // assertion that could leave the test.
    const mode_t old_mask = ::umask(0);
    auto store = Store::open(file);
    ::umask(old_mask);
    ASSERT_TRUE(store.has_value()) << store.error().message;
    must(store->run_schema());
    must(store->set_setting("k", "v"));  // the first write creates -wal and -shm
    for (const char* suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        struct stat st {};
        ASSERT_EQ(::stat((file.string() + suffix).c_str(), &st), 0);
        // st_mode also holds the file type, so the permission bits are masked out before
        // comparing.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST(StoreOpen, NarrowsAVaultLeftReadableByOthers) {
    TempDir dir;
    const fs::path file = dir.path() / "zentoka.sqlite3";
    {
        // The inner block closes the first store. The wide mode is then set on a closed file, and
        // only the second opening can account for the narrow one found at the end.
        Store first = open_store(file);
        must(first.run_schema());
    }
    fs::permissions(file, fs::perms(0644));
    Store store = open_store(file);
    must(store.set_setting("k", "v"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(StoreOpen, FailsOnPathsThatCannotBeAVault) {
    TempDir dir;
    fs::create_directory(dir.path() / "zentoka.sqlite3");
    // The length 9 keeps the NUL byte and the x behind it. Passed on as a C string the path would
    // end at the NUL and create a file "zentoka" in the working directory, which the last line of
    // the test looks for.
    const std::vector<fs::path> paths = {
        dir.path() / "zentoka.sqlite3",              // a directory of that name
        dir.path() / "missing" / "zentoka.sqlite3",  // SQLite creates no directories
        fs::path(std::string("zentoka\0x", 9)),      // cannot be handed to SQLite
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.string());
        auto store = Store::open(path);
        if (store) {
            // Some failures only show at the first statement.
            EXPECT_FALSE(store->run_schema().has_value());
        } else {
            // A failed opening has to give both a code and a message; a caller could not report it
            // otherwise.
            EXPECT_NE(store.error().code, 0);
            EXPECT_FALSE(store.error().message.empty());
        }
    }
    EXPECT_FALSE(fs::exists("zentoka"));
}

// ---- migration

constexpr const char* OLD_ACCOUNTS =
    "CREATE TABLE accounts (id TEXT PRIMARY KEY, issuer TEXT NOT NULL, account_name TEXT NOT NULL, "
    "kind TEXT NOT NULL, algorithm TEXT NOT NULL, digits INTEGER NOT NULL, period INTEGER NOT NULL, "
    "counter INTEGER NOT NULL, group_id TEXT REFERENCES groups(id) ON DELETE SET NULL, "
    "favorite INTEGER NOT NULL DEFAULT 0, color TEXT NOT NULL, note TEXT NOT NULL DEFAULT '', "
    "website TEXT NOT NULL DEFAULT '', icon TEXT, sort_order INTEGER NOT NULL, created_at INTEGER NOT NULL, "
    "last_used_at INTEGER);"
    "INSERT INTO accounts(id, issuer, account_name, kind, algorithm, digits, period, counter, color, "
    "sort_order, created_at) VALUES "
    "('a1', 'GitHub', 'me', 'totp', 'SHA1', 6, 30, 0, 'blue', 0, 1600000000),"
    "('a2', 'Bank', 'you', 'hotp', 'SHA256', 8, 30, 4, 'red', 1, 1700000000);";

// Asks SQLite for the table's columns instead of reading an account, because reading one fails as
// long as the column is missing. A row means the column is there.
bool has_updated_at(Store& store) {
    auto stmt = store.prepare("SELECT 1 FROM pragma_table_info('accounts') WHERE name = 'updated_at'");
    if (!stmt) throw std::runtime_error(stmt.error().message);
    return stmt->step().value();
}

TEST(StoreMigration, AddsUpdatedAtFromCreatedAtOnceOnAnOlderVault) {
    TempDir dir;
    Store store = open_store(dir.path() / "zentoka.sqlite3");
    // The old table has to exist before run_schema; otherwise the schema would create the current
    // one and nothing would be left to migrate.
    must(store.exec(OLD_ACCOUNTS));
    must(store.run_schema());  // leaves the existing table as it is
    EXPECT_FALSE(has_updated_at(store));
    EXPECT_FALSE(store.accounts().has_value());  // the column is needed to read a row

    must(store.migrate());
    auto accounts = store.accounts();
    ASSERT_TRUE(accounts.has_value()) << accounts.error().message;
    ASSERT_EQ(accounts->size(), 2u);
    // Each row gets its own creation time, not the time of the migration or one value for both.
    EXPECT_EQ((*accounts)[0].updated_at, 1600000000);
    EXPECT_EQ((*accounts)[1].updated_at, 1700000000);
    EXPECT_EQ((*accounts)[1].params.counter, 4u);

    // A second start finds the column and changes nothing.
    must(store.exec("UPDATE accounts SET updated_at = 5 WHERE id = 'a1'"));
    must(store.migrate());
    // A second copy from created_at would have put 1600000000 back over the 5.
    EXPECT_EQ(store.account("a1").value()->updated_at, 5);
}

// A start cut short after adding the column must not leave updated_at at 0 for good: both
// steps go in one transaction, so a failing copy also takes the column back.
TEST(StoreMigration, AFailedCopyLeavesTheVaultUnmigratedForTheNextStart) {
    TempDir dir;
    Store store = open_store(dir.path() / "zentoka.sqlite3");
    must(store.exec(OLD_ACCOUNTS));
    must(store.run_schema());
    // Adding a column does not fire an UPDATE trigger, but copying created_at does. The failure
    // therefore falls between the two steps, where a half-done migration would show.
    must(store.exec(
        "CREATE TRIGGER cut BEFORE UPDATE ON accounts BEGIN SELECT RAISE(ABORT, 'interrupted'); END;"));

    const auto failed = store.migrate();
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().message.find("interrupted"), std::string::npos);
    // The column is gone again, which matters because its presence is what tells a later start
    // that the work is done.
    EXPECT_FALSE(has_updated_at(store));

    must(store.exec("DROP TRIGGER cut"));
    must(store.migrate());
    EXPECT_EQ(store.account("a2").value()->updated_at, 1700000000);
}

// ---- default groups and add_group

TEST_F(StoreTest, DefaultGroupsAreCreatedOnceInTheirOrder) {
    // The second call finds the flag "1" left by the first and adds nothing, so three groups are
    // expected and not six.
    must(store.create_default_groups_once());
    must(store.create_default_groups_once());
    auto groups = store.groups().value();
    ASSERT_EQ(groups.size(), 3u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"個人", "green"}, {"仕事", "blue"}, {"開発", "purple"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(groups[i].name, expected[i].first);
        EXPECT_EQ(groups[i].color, expected[i].second);
        EXPECT_EQ(groups[i].sort_order, static_cast<std::int64_t>(i));
    }
    EXPECT_EQ(store.setting("defaultGroupsCreated"), "1");

    // Deleting everything writes "0": the three come again, after the ones that exist.
    must(store.set_setting("defaultGroupsCreated", "0"));
    must(store.create_default_groups_once());
    groups = store.groups().value();
    // The flag alone decides. The names already present are not compared, so each of the three
    // exists twice now, and the new ones continue the sort order at 3, 4 and 5.
    ASSERT_EQ(groups.size(), 6u);
    EXPECT_EQ(groups[3].name, "個人");
    EXPECT_EQ(groups[5].sort_order, 5);
    EXPECT_EQ(store.setting("defaultGroupsCreated"), "1");
}

// The trigger refuses the second group alone. The first stays, since the three do not share a
// transaction, and the third would have been accepted, so a count of 1 shows that it was not
// tried.
TEST_F(StoreTest, DefaultGroupsStopAtTheFirstFailureWithoutSettingTheFlag) {
    must(
        store.exec("CREATE TRIGGER no_work BEFORE INSERT ON groups WHEN NEW.name = '仕事' "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    EXPECT_FALSE(store.create_default_groups_once().has_value());
    EXPECT_EQ(store.groups().value().size(), 1u);  // the first one stays
    EXPECT_FALSE(store.flag("defaultGroupsCreated"));
}

TEST_F(StoreTest, DefaultGroupsAreNotAddedAgainWhenTheFlagCannotBeRead) {
    must(store.create_default_groups_once());
    // A failing read of the flag is an error, not "not yet".
    must(store.exec("ALTER TABLE settings RENAME TO settings_elsewhere"));
    // Here flag() would answer false as if the groups had not been made. Creation has to tell a
    // failed read from an absent setting, or the vault would end up with six groups.
    EXPECT_FALSE(store.create_default_groups_once().has_value());
    EXPECT_EQ(store.groups().value().size(), 3u);
}

TEST_F(StoreTest, AddGroupTakesTheNextSortOrderTrimsAndChecksTheColour) {
    // U+3000 is the ideographic space common in Japanese input; trimming must cover it as well as
    // ASCII spaces.
    auto first = store.add_group("  Work \u3000", "Blue");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->name, "Work");
    EXPECT_EQ(first->color, "blue");  // "Blue" is not a palette name
    EXPECT_EQ(first->sort_order, 0);
    // The pattern is a version 4 UUID in lower case: the third part starts with 4, the fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(
        first->id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

    // With sort orders 7 and 0 in the table the next one is the highest plus one, 8. Counting the
    // groups would give 2 and place the new one before an existing group.
    must(store.exec("UPDATE groups SET sort_order = 7"));
    must(store.exec("INSERT INTO groups VALUES ('g0', 'Zero', 'red', 0)"));
    auto next = store.add_group("Home", "teal");
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->sort_order, 8);
    EXPECT_EQ(next->color, "teal");
    // The new group is last in the list as well, and the whole record read back equals the one
    // that add_group returned.
    EXPECT_EQ(store.groups().value().back(), *next);

    // Empty names and duplicates are the commands' business, not the store's.
    EXPECT_TRUE(store.add_group("Home", "magenta").has_value());
    EXPECT_TRUE(store.add_group("   ", "gray").has_value());
}

TEST(StoreGroup, JsonHasItsMembersInOrder) {
    const Group group{"g1", "仕事", "blue", 3};
    // nlohmann's default json type sorts its members by name and would print color first, so this
    // order needs a type that keeps insertion order.
    EXPECT_EQ(to_json(group).dump(), R"({"id":"g1","name":"仕事","color":"blue","sortOrder":3})");
}

TEST(StorePalette, NamesAreExact) {
    for (const auto name : PALETTE) EXPECT_TRUE(is_palette(name)) << name;
    // Neither case nor surrounding spaces are forgiven; callers have to trim and choose the
    // spelling first.
    for (const char* name : {"Blue", " blue", "blue ", "grey", "magenta", ""}) {
        EXPECT_FALSE(is_palette(name)) << name;
    }
}

// ---- settings

TEST_F(StoreTest, FlagIsOnOnlyForTheTextOne) {
    struct Case {
        std::optional<std::string> stored;
        bool on;
    };
    // The text is compared as it stands, neither trimmed nor read as a number: "01" and "1 " are
    // off like "0". An absent setting is off too.
    const std::vector<Case> cases = {
        {"1", true},   {"0", false},    {"01", false}, {" 1", false},
        {"1 ", false}, {"true", false}, {"", false},   {std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("<absent>"));
        // Clearing the table makes the absent case truly absent instead of leaving it the value of
        // the case before.
        must(store.exec("DELETE FROM settings"));
        if (c.stored) must(store.set_setting("lockEnabled", *c.stored));
        EXPECT_EQ(store.flag("lockEnabled"), c.on);
    }
}

TEST_F(StoreTest, NumberReadsAWholeSignedDecimalOrGivesTheDefault) {
    // No case could parse to 60, so getting 60 proves that the default was used.
    constexpr std::int64_t fallback = 60;
    struct Case {
        std::optional<std::string> stored;
        std::int64_t expected;
    };
    // Accepted is one optional sign followed by decimal digits up to the end of the text. A partly
    // numeric text is not cut down: "300a" gives 60, not 300. Both ends of the 64-bit range are
    // readable, and one above the maximum falls back instead of wrapping or clamping.
    const std::vector<Case> cases = {
        {"300", 300},
        {"+300", 300},
        {"-5", -5},
        {"007", 7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", fallback},  // overflow
        {"300a", fallback},
        {" 300", fallback},
        {"300 ", fallback},
        {"", fallback},
        {"+", fallback},
        {"-", fallback},
        {"+-5", fallback},
        {"--5", fallback},
        {"3.0", fallback},
        {"0x10", fallback},
        {"\xEF\xBC\x93", fallback},  // a full-width digit
        {std::nullopt, fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.value_or("<absent>"));
        must(store.exec("DELETE FROM settings"));
        if (c.stored) must(store.set_setting("autoLock", *c.stored));
        EXPECT_EQ(store.number("autoLock", fallback), c.expected);
    }
}

TEST_F(StoreTest, SetSettingInsertsThenReplacesAndKeepsEmptyText) {
    must(store.set_setting("backup.revision", "3"));
    must(store.set_setting("backup.revision", "4"));
    EXPECT_EQ(store.setting("backup.revision"), "4");
    // A default string_view has a null data pointer, and SQLite binds a null text pointer as NULL.
    // The wrapper has to bind an empty text in that case, because the value column does not accept
    // NULL.
    must(store.set_setting("backup.revision", std::string_view{}));
    EXPECT_EQ(store.setting("backup.revision"), "");  // empty text, not a null
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM settings WHERE value IS NULL"), 0);
    EXPECT_EQ(store.setting("absent"), std::nullopt);
    EXPECT_EQ(store.setting_checked("absent").value(), std::nullopt);
}

TEST_F(StoreTest, SettingReadsNonTextAsAbsent) {
    // The blob holds the single byte of the text "1", so the flag would be on if the column type
    // were ignored. The second value is of type text, but the byte FF cannot occur in UTF-8.
    must(store.exec("INSERT INTO settings VALUES ('blob', X'31'), ('bad', CAST(X'FF31' AS TEXT))"));
    EXPECT_EQ(store.setting("blob"), std::nullopt);
    EXPECT_FALSE(store.flag("blob"));
    EXPECT_EQ(store.setting("bad"), std::nullopt);
}

// With the table gone the three plain reads answer as if the setting were absent: nothing, off, or
// the default. Code that has to know the difference must use setting_checked, which passes the
// error on.
TEST_F(StoreTest, SettingReadsSwallowDatabaseErrorsButTheCheckedReadReportsThem) {
    must(store.set_setting("onboardingDone", "1"));
    must(store.exec("DROP TABLE settings"));
    EXPECT_EQ(store.setting("onboardingDone"), std::nullopt);
    EXPECT_FALSE(store.flag("onboardingDone"));
    EXPECT_EQ(store.number("autoLock", 9), 9);
    const auto checked = store.setting_checked("onboardingDone");
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().code, SQLITE_ERROR);
    EXPECT_NE(checked.error().message.find("settings"), std::string::npos);
    EXPECT_FALSE(store.set_setting("k", "v").has_value());
}

// ---- row decoding

TEST_F(StoreTest, AccountsReadEveryColumnAndKeepTheirOrder) {
    must(store.exec("INSERT INTO groups VALUES ('g1', 'Work', 'blue', 0)"));
    // The values differ from the defaults and mostly from each other, so columns read into the
    // wrong member show up. The counter -1 has all 64 bits set and is read as the largest unsigned
    // value.
    Row full{.id = "full",
             .issuer = "GitHub",
             .account_name = "me@example.com",
             .kind = "hotp",
             .algorithm = "SHA512",
             .digits = 8,
             .period = 60,
             .counter = -1,
             .group_id = "g1",
             .favorite = 1,
             .color = "teal",
             .note = " note ",
             .website = "github.com",
             .icon = "data:image/png;base64,AA==",
             .sort_order = 2,
             .created_at = 1700000000,
             .last_used_at = 1700000100,
             .updated_at = 1700000050};
    insert(store, full);
    // Both rows have sort order 1, and the newer one goes in first. Coming out as earlier, later,
    // full, the list is ordered by sort_order and then by created_at, not by insertion.
    insert(store, Row{.id = "later", .sort_order = 1, .created_at = 2000});
    insert(store, Row{.id = "earlier", .sort_order = 1, .created_at = 1000});

    const auto accounts = store.accounts();
    ASSERT_TRUE(accounts.has_value()) << accounts.error().message;
    ASSERT_EQ(accounts->size(), 3u);
    EXPECT_EQ((*accounts)[0].id, "earlier");
    EXPECT_EQ((*accounts)[1].id, "later");
    const Account expected{
        .id = "full",
        .issuer = "GitHub",
        .account_name = "me@example.com",
        .params = {Kind::Hotp, Algorithm::Sha512, 8, 60, std::numeric_limits<std::uint64_t>::max()},
        .group_id = "g1",
        .favorite = true,
        .color = "teal",
        .note = " note ",
        .website = "github.com",
        .icon = "data:image/png;base64,AA==",
        .sort_order = 2,
        .created_at = 1700000000,
        .last_used_at = 1700000100,
        .updated_at = 1700000050,
    };
    EXPECT_EQ((*accounts)[2], expected);
    EXPECT_EQ(get("full"), expected);
    EXPECT_EQ(store.account("nobody").value(), std::nullopt);
}

// Each case corrupts one column of a stored row through SQL and says what reading it gives.
TEST_F(StoreTest, RowDecodingRules) {
    struct Case {
        // Changes row 'x' alone, whose other columns stay valid, so a failure can be traced to
        // this one assignment.
        const char* assignment;  // SET clause applied to the row
        // Reading fails where the stored type or range does not fit: a blob where text belongs,
        // even X'41' whose byte is a letter, text or a fraction where an integer belongs, and
        // digits or period outside 0 to 4294967295.
        bool fails;
        // Left empty in the failing cases, where there is no account to look at.
        std::function<void(const Account&)> check = {};
    };
    // An unknown kind is read as Totp and an unknown algorithm as Sha1, with names matched
    // exactly, so 'HOTP' is Totp. The counter keeps its bits, which turns the smallest signed
    // value into 2^63. An INTEGER column stores 30.0 as 30, but 30.5 stays a fraction and is
    // refused.
    const std::vector<Case> cases = {
        {"kind = 'hotp'", false, [](const Account& a) { EXPECT_EQ(a.params.kind, Kind::Hotp); }},
        {"kind = 'HOTP'", false, [](const Account& a) { EXPECT_EQ(a.params.kind, Kind::Totp); }},
        {"kind = 'anything'", false, [](const Account& a) { EXPECT_EQ(a.params.kind, Kind::Totp); }},
        {"algorithm = 'SHA256'", false,
         [](const Account& a) { EXPECT_EQ(a.params.algorithm, Algorithm::Sha256); }},
        {"algorithm = 'MD5'", false,
         [](const Account& a) { EXPECT_EQ(a.params.algorithm, Algorithm::Sha1); }},
        {"algorithm = ''", false, [](const Account& a) { EXPECT_EQ(a.params.algorithm, Algorithm::Sha1); }},
        {"counter = -9223372036854775808", false,
         [](const Account& a) { EXPECT_EQ(a.params.counter, std::uint64_t{1} << 63); }},
        {"digits = 4294967295", false, [](const Account& a) { EXPECT_EQ(a.params.digits, 4294967295u); }},
        {"favorite = 2", false, [](const Account& a) { EXPECT_TRUE(a.favorite); }},
        {"last_used_at = NULL, icon = NULL, group_id = NULL", false,
         [](const Account& a) {
             EXPECT_EQ(a.last_used_at, std::nullopt);
             EXPECT_EQ(a.icon, std::nullopt);
             EXPECT_EQ(a.group_id, std::nullopt);
         }},
        {"period = 30.0", false, [](const Account& a) { EXPECT_EQ(a.params.period, 30u); }},  // stored as 30
        {"digits = -1", true},
        {"digits = 4294967296", true},
        {"period = -30", true},
        {"digits = 'six'", true},
        {"period = 30.5", true},
        {"counter = 'x'", true},
        {"sort_order = 1.5", true},
        {"created_at = X'00'", true},
        {"updated_at = 'now'", true},
        {"last_used_at = 'yesterday'", true},
        {"favorite = 'yes'", true},
        {"issuer = X'41'", true},
        {"account_name = CAST(X'FF' AS TEXT)", true},  // not UTF-8
        {"note = X''", true},
        {"icon = X'89504E47'", true},
        {"group_id = X'6731'", true},
    };
    must(store.exec("PRAGMA foreign_keys=OFF"));  // lets group_id hold a blob
    for (const auto& c : cases) {
        SCOPED_TRACE(c.assignment);
        must(store.exec("DELETE FROM accounts"));
        insert(store, Row{.id = "good", .sort_order = 0});
        insert(store, Row{.id = "x", .sort_order = 1, .last_used_at = 5});
        must(store.exec(std::string("UPDATE accounts SET ") + c.assignment + " WHERE id = 'x'"));
        const auto all = store.accounts();
        const auto one = store.account("x");
        if (c.fails) {
            // One bad row makes the whole list fail, not just that row.
            ASSERT_FALSE(all.has_value());
            EXPECT_FALSE(all.error().message.empty());
            EXPECT_FALSE(one.has_value());
            // Reading by id decodes the requested row alone, so the bad neighbour does not matter.
            EXPECT_TRUE(store.account("good").has_value());
        } else {
            ASSERT_TRUE(all.has_value()) << all.error().message;
            ASSERT_EQ(all->size(), 2u);
            // Checks both layers, no database error and a row found, before the account is
            // dereferenced twice.
            ASSERT_TRUE(one.has_value() && one->has_value());
            c.check(**one);
        }
    }
}

TEST(StoreDecoding, FindsColumnsByNameWhateverTheirOrder) {
    TempDir dir;
    Store store = open_store(dir.path() / "zentoka.sqlite3");
    // The columns stand in the reverse of the usual order with an unknown one at the end. Reading
    // by position would mix up the values; the distinct numbers 30, 10, 4, 9, 45 and 7 would show
    // it. The schema is not run, since accounts() needs this table alone.
    must(store.exec(
        "CREATE TABLE accounts (updated_at INTEGER, last_used_at INTEGER, created_at INTEGER, sort_order "
        "INTEGER, "
        "icon TEXT, website TEXT, note TEXT, color TEXT, favorite INTEGER, group_id TEXT, counter INTEGER, "
        "period INTEGER, digits INTEGER, algorithm TEXT, kind TEXT, account_name TEXT, issuer TEXT, id TEXT, "
        "extra TEXT);"
        "INSERT INTO accounts VALUES (30, NULL, 10, 4, NULL, 'w', 'n', 'red', 0, NULL, 9, 45, 7, 'SHA256', "
        "'hotp', 'me', 'Example', 'id1', 'ignored');"));
    const auto accounts = store.accounts();
    ASSERT_TRUE(accounts.has_value()) << accounts.error().message;
    ASSERT_EQ(accounts->size(), 1u);
    const Account expected{.id = "id1",
                           .issuer = "Example",
                           .account_name = "me",
                           .params = {Kind::Hotp, Algorithm::Sha256, 7, 45, 9},
                           .color = "red",
                           .note = "n",
                           .website = "w",
                           .sort_order = 4,
                           .created_at = 10,
                           .updated_at = 30};
    EXPECT_EQ(accounts->front(), expected);
}

TEST_F(StoreTest, DeletingAGroupKeepsItsAccountsWithoutAGroup) {
    must(store.exec("INSERT INTO groups VALUES ('g1', 'Work', 'blue', 0)"));
    insert(store, Row{.id = "a1", .group_id = "g1"});
    // Depends on the foreign-key setting that run_schema turns on; without it the account would
    // keep the id of a group that is gone.
    must(store.exec("DELETE FROM groups WHERE id = 'g1'"));
    EXPECT_EQ(get("a1").group_id, std::nullopt);
}

TEST_F(StoreTest, AMalformedGroupRowFailsTheGroupList) {
    // The name is a blob, and as with accounts one unreadable row makes the whole list an error
    // instead of being skipped.
    must(store.exec("INSERT INTO groups VALUES ('g1', X'00', 'blue', 0)"));
    EXPECT_FALSE(store.groups().has_value());
}

// ---- patches

TEST(StorePatch, ReadsThePagesObject) {
    struct Case {
        const char* json;
        bool ok;
        std::function<void(const AccountPatch&)> check = {};
    };
    // A missing member means "leave as it is". A null is accepted for groupId alone, and types are
    // not converted, so 1 is no favourite. Unknown members are ignored whatever their type:
    // "account_name" is not the page's spelling, so its number does no harm.
    const std::vector<Case> cases = {
        {R"({})", true,
         [](const AccountPatch& p) {
             EXPECT_FALSE(p.issuer || p.account_name || p.group_id || p.favorite || p.color || p.note ||
                          p.website);
         }},
        {R"({"issuer":" A ","accountName":"b","favorite":true,"color":"red","note":" n ","website":"w"})",
         true,
         [](const AccountPatch& p) {
             EXPECT_EQ(p.issuer, " A ");  // trimming is the store's job when writing
             EXPECT_EQ(p.account_name, "b");
             EXPECT_EQ(p.favorite, true);
             EXPECT_EQ(p.color, "red");
             EXPECT_EQ(p.note, " n ");
             EXPECT_EQ(p.website, "w");
             EXPECT_FALSE(p.group_id.has_value());
         }},
        {R"({"groupId":null})", true,
         [](const AccountPatch& p) {
             // The outer optional says that groupId was given, the inner one that it was null.
             // Merging the two would make "remove the group" look like "not mentioned".
             ASSERT_TRUE(p.group_id.has_value());
             EXPECT_EQ(*p.group_id, std::nullopt);
         }},
        {R"({"groupId":"g1"})", true, [](const AccountPatch& p) { EXPECT_EQ(p.group_id, "g1"); }},
        {R"({"unknown":5,"account_name":1})", true,
         [](const AccountPatch& p) { EXPECT_FALSE(p.account_name.has_value()); }},
        {R"([])", false},
        {R"("issuer")", false},
        {R"(null)", false},
        {R"({"issuer":5})", false},
        {R"({"issuer":null})", false},
        {R"({"accountName":["a"]})", false},
        {R"({"groupId":5})", false},
        {R"({"groupId":false})", false},
        {R"({"favorite":"true"})", false},
        {R"({"favorite":1})", false},
        {R"({"color":{}})", false},
        {R"({"note":null})", false},
        {R"({"website":1.5})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto patch = patch_from_json(nlohmann::json::parse(c.json));
        // Stops the test on a mismatch, because the lines below read either the value or the
        // error, and the one that is not there must not be touched.
        ASSERT_EQ(patch.has_value(), c.ok);
        if (c.ok) {
            c.check(*patch);
        } else {
            EXPECT_FALSE(patch.error().empty());
        }
    }
}

TEST_F(StoreTest, UpdateAppliesEachMemberByItsRule) {
    // The group column is a foreign key, so both the starting group and the new one have to exist.
    must(store.exec("INSERT INTO groups VALUES ('g1', 'Work', 'blue', 0), ('g2', 'Home', 'red', 1)"));
    struct Case {
        const char* name;
        AccountPatch patch;
        std::function<void(const Account&)> check;
    };
    // Issuer, account name and website are trimmed, the note is kept as typed. A colour outside
    // the palette is skipped while the rest of the patch still applies. The null-group case spells
    // out the inner optional: a bare nullopt would empty the outer one and mean no change. An
    // empty text is a real value and clears the field.
    const std::vector<Case> cases = {
        {"empty patch only moves updated_at",
         {},
         [](const Account& a) {
             EXPECT_EQ(a.issuer, "Old");
             EXPECT_EQ(a.group_id, "g1");
             EXPECT_EQ(a.color, "green");
         }},
        {"texts trimmed, note kept",
         {.issuer = " New\t", .account_name = "\u3000me ", .note = "  keep  ", .website = " example.com "},
         [](const Account& a) {
             EXPECT_EQ(a.issuer, "New");
             EXPECT_EQ(a.account_name, "me");
             EXPECT_EQ(a.note, "  keep  ");
             EXPECT_EQ(a.website, "example.com");
         }},
        {"palette colour set", {.color = "teal"}, [](const Account& a) { EXPECT_EQ(a.color, "teal"); }},
        {"colour outside the palette ignored",
         {.color = "magenta", .note = " x "},
         [](const Account& a) {
             EXPECT_EQ(a.color, "green");
             EXPECT_EQ(a.note, " x ");
         }},
        {"capitalised colour ignored",
         {.color = "Blue"},
         [](const Account& a) { EXPECT_EQ(a.color, "green"); }},
        {"null group removes it",
         {.group_id = std::optional<std::string>()},
         [](const Account& a) { EXPECT_EQ(a.group_id, std::nullopt); }},
        {"other group",
         {.group_id = std::optional<std::string>("g2")},
         [](const Account& a) { EXPECT_EQ(a.group_id, "g2"); }},
        {"favourite", {.favorite = true}, [](const Account& a) { EXPECT_TRUE(a.favorite); }},
        {"empty texts",
         {.issuer = "", .note = ""},
         [](const Account& a) {
             EXPECT_EQ(a.issuer, "");
             EXPECT_EQ(a.note, "");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        must(store.exec("DELETE FROM accounts"));
        // The row starts with a group, a colour and a note that are not the defaults, so both a
        // kept and a changed value can be recognised. The time 1 lies far before any time the
        // update can write.
        insert(store, Row{.id = "a1",
                          .issuer = "Old",
                          .group_id = "g1",
                          .favorite = 0,
                          .color = "green",
                          .note = "old note",
                          .updated_at = 1});
        // The time is taken before and after the update, and the stored one must lie between them;
        // an exact comparison could fail when the second changes.
        const std::int64_t before = store::now();
        must(store.update("a1", c.patch));
        const Account a = get("a1");
        c.check(a);
        EXPECT_GE(a.updated_at, before);
        EXPECT_LE(a.updated_at, store::now());
        EXPECT_EQ(a.created_at, 1000);
    }
}

TEST_F(StoreTest, UpdateRollsTheWholePatchBackWhenTheGroupDoesNotExist) {
    insert(store, Row{.id = "a1", .issuer = "Old", .updated_at = 1});
    // The issuer and the account name are valid and would be stored by themselves. The unknown
    // group alone breaks the foreign key and has to take them back with it.
    AccountPatch patch{.issuer = "New", .account_name = "x", .group_id = std::optional<std::string>("nope")};
    const auto result = store.update("a1", patch);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, SQLITE_CONSTRAINT_FOREIGNKEY);
    const Account a = get("a1");
    EXPECT_EQ(a.issuer, "Old");
    EXPECT_EQ(a.account_name, "name");
    EXPECT_EQ(a.updated_at, 1);
    // No transaction is left open behind the failure.
    EXPECT_NE(sqlite3_get_autocommit(store.connection()), 0);
    // A new update needs a transaction of its own, which SQLite would not begin inside one left
    // open.
    must(store.update("a1", AccountPatch{.issuer = "Next"}));
    EXPECT_EQ(get("a1").issuer, "Next");
}

TEST_F(StoreTest, UpdateRollsBackWhenALaterStatementFails) {
    insert(store, Row{.id = "a1", .issuer = "Old", .updated_at = 1});
    must(
        store.exec("CREATE TRIGGER stamp BEFORE UPDATE OF updated_at ON accounts BEGIN SELECT RAISE(ABORT, "
                   "'full'); END;"));
    EXPECT_FALSE(store.update("a1", AccountPatch{.issuer = "New"}).has_value());
    EXPECT_EQ(get("a1").issuer, "Old");
}

// ---- per-id statements

TEST_F(StoreTest, PerIdStatementsSucceedOnAnUnknownId) {
    insert(store, Row{.id = "a1"});
    const Account before = get("a1");
    // The value is the number of rows changed. An unknown id is no error, just 0, and callers that
    // care have to look at the count.
    EXPECT_EQ(store.remove("zz").value(), 0);
    EXPECT_EQ(store.set_icon("zz", "icon").value(), 0);
    EXPECT_EQ(store.fill_icon("zz", "icon").value(), 0);
    EXPECT_EQ(store.set_counter("zz", 5).value(), 0);
    EXPECT_EQ(store.mark_used("zz").value(), 0);
    EXPECT_EQ(store.apply_remote("zz", RemoteAccount{.color = "red"}).value(), 0);
    // The group does not exist here either, but no row is touched, so the foreign key has nothing
    // to check and the update succeeds.
    must(store.update("zz", AccountPatch{.issuer = "x", .group_id = std::optional<std::string>("nope")}));
    EXPECT_EQ(get("a1"), before);
}

TEST_F(StoreTest, IconCounterAndUseStatements) {
    insert(store, Row{.id = "a1", .kind = "hotp", .updated_at = 1});
    const std::int64_t before = store::now();

    EXPECT_EQ(store.fill_icon("a1", "first").value(), 1);
    EXPECT_EQ(get("a1").icon, "first");
    EXPECT_EQ(get("a1").updated_at, 1);  // filling leaves updated_at alone
    // fill_icon writes where the icon is still NULL and otherwise changes no row. A fetched icon
    // can thus be offered at any time without replacing one that is there.
    EXPECT_EQ(store.fill_icon("a1", "second").value(), 0);
    EXPECT_EQ(get("a1").icon, "first");

    EXPECT_EQ(store.set_icon("a1", "chosen").value(), 1);
    EXPECT_EQ(get("a1").icon, "chosen");
    EXPECT_GE(get("a1").updated_at, before);
    // Removing the icon counts as a change like setting one, so the row count is 1.
    EXPECT_EQ(store.set_icon("a1", std::nullopt).value(), 1);
    EXPECT_EQ(get("a1").icon, std::nullopt);

    // set_icon has moved the time, so it is put back to 1; otherwise it could not be seen that
    // mark_used leaves it alone.
    must(store.exec("UPDATE accounts SET updated_at = 1"));
    EXPECT_EQ(store.mark_used("a1").value(), 1);
    // If the time were still unset, value_or would give 0 and the comparison would fail instead of
    // reading an empty optional.
    EXPECT_GE(get("a1").last_used_at.value_or(0), before);
    EXPECT_EQ(get("a1").updated_at, 1);

    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    EXPECT_EQ(store.set_counter("a1", top).value(), 1);
    EXPECT_EQ(get("a1").params.counter, top);
    EXPECT_EQ(scalar("SELECT counter FROM accounts"), -1);  // same bits, signed
    EXPECT_GE(get("a1").updated_at, before);

    EXPECT_EQ(store.remove("a1").value(), 1);
    EXPECT_EQ(store.remove("a1").value(), 0);
    EXPECT_TRUE(store.accounts().value().empty());
}

// ---- apply_remote

constexpr std::int64_t bits(std::uint64_t counter) { return std::bit_cast<std::int64_t>(counter); }

TEST_F(StoreTest, ApplyRemoteMovesACounterOnlyForward) {
    constexpr std::uint64_t half = std::uint64_t{1} << 63;
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* kind;
        std::uint64_t local;
        std::uint64_t incoming;
        std::uint64_t expected;
    };
    // The larger counter wins in unsigned order. Comparing the columns as signed numbers would put
    // 2^63, stored as the smallest integer, below 5 and move such a counter backwards. A totp row
    // keeps its counter even when the incoming one is larger.
    const std::vector<Case> cases = {
        {"hotp", 10, 7, 10},
        {"hotp", 10, 12, 12},
        {"hotp", 10, 10, 10},
        {"totp", 10, 12, 10},
        // Counters at or above 2^63 are negative in the column; they are still the larger ones.
        {"hotp", half, 5, half},
        {"hotp", 5, half, half},
        {"hotp", top, half, top},
        {"hotp", half, top, top},
        {"hotp", half - 1, half, half},
        {"hotp", half, half - 1, half},
        {"hotp", 0, top, top},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.local) + " <- " +
                     std::to_string(c.incoming));
        must(store.exec("DELETE FROM accounts"));
        insert(store, Row{.id = "a1", .kind = c.kind, .counter = bits(c.local)});
        // The count is 1 even when the counter stays, because the other values of the row are
        // written in any case.
        EXPECT_EQ(
            store.apply_remote("a1", RemoteAccount{.color = "blue", .counter = bits(c.incoming)}).value(), 1);
        EXPECT_EQ(get("a1").params.counter, c.expected);
    }
}

TEST_F(StoreTest, ApplyRemoteReplacesTheEditableValuesOnly) {
    must(store.exec("INSERT INTO groups VALUES ('g1', 'Work', 'blue', 0)"));
    // The kind, algorithm, digits, period, creation and last-use times have no place in the
    // incoming record. They get unusual values here, so that a reset to defaults would show.
    const Row local{.id = "a1",
                    .kind = "hotp",
                    .algorithm = "SHA256",
                    .digits = 8,
                    .period = 45,
                    .group_id = "g1",
                    .icon = "local-icon",
                    .created_at = 100,
                    .last_used_at = 200,
                    .updated_at = 300};
    insert(store, local);
    // The two empty optionals act differently: without a group the account leaves its local one,
    // without an icon it keeps it. The incoming time 50 is older than the local 300 and is still
    // written, so apply_remote does not compare the times. The counter goes from 0 to 3, which is
    // forward.
    RemoteAccount incoming{.issuer = "Remote",
                           .account_name = "them",
                           .color = "purple",
                           .note = " n ",
                           .website = "example.org",
                           .group_id = std::nullopt,
                           .icon = std::nullopt,
                           .sort_order = 9,
                           .counter = 3,
                           .updated_at = 50,
                           .favorite = true};
    ASSERT_EQ(store.apply_remote("a1", incoming).value(), 1);
    Account a = get("a1");
    EXPECT_EQ(a.issuer, "Remote");
    EXPECT_EQ(a.account_name, "them");
    EXPECT_EQ(a.color, "purple");
    EXPECT_EQ(a.note, " n ");
    EXPECT_EQ(a.website, "example.org");
    EXPECT_EQ(a.group_id, std::nullopt);
    EXPECT_EQ(a.icon, "local-icon");  // no incoming icon keeps the local one
    EXPECT_EQ(a.sort_order, 9);
    EXPECT_TRUE(a.favorite);
    EXPECT_EQ(a.updated_at, 50);  // the incoming time, not now
    EXPECT_EQ(a.params, (Params{Kind::Hotp, Algorithm::Sha256, 8, 45, 3}));
    EXPECT_EQ(a.created_at, 100);
    EXPECT_EQ(a.last_used_at, 200);

    incoming.icon = "remote-icon";
    incoming.color = "Magenta";
    incoming.group_id = "g1";
    ASSERT_EQ(store.apply_remote("a1", incoming).value(), 1);
    a = get("a1");
    EXPECT_EQ(a.icon, "remote-icon");
    // A colour outside the palette becomes blue here, unlike in update, where it is skipped and
    // the old colour stays.
    EXPECT_EQ(a.color, "blue");
    EXPECT_EQ(a.group_id, "g1");
}

// Every write reports the database's refusal; nothing half-done is left behind.
TEST_F(StoreTest, WritesFailWithTheDatabaseErrorOnAReadOnlyVault) {
    insert(store, Row{.id = "a1", .issuer = "Old", .updated_at = 1});
    // Makes SQLite refuse writes on this connection while reads go on working, so the failures
    // come from the statements and not from the opening.
    must(store.exec("PRAGMA query_only=ON"));
    struct Case {
        const char* name;
        // The store's writes return different result types; reducing them to a bool lets one table
        // hold them.
        std::function<bool()> write;  // true when it succeeded
    };
    const std::vector<Case> cases = {
        {"set_setting", [&] { return store.set_setting("k", "v").has_value(); }},
        {"add_group", [&] { return store.add_group("Work", "blue").has_value(); }},
        {"create_default_groups_once", [&] { return store.create_default_groups_once().has_value(); }},
        {"update", [&] { return store.update("a1", AccountPatch{.issuer = "New"}).has_value(); }},
        {"remove", [&] { return store.remove("a1").has_value(); }},
        {"set_icon", [&] { return store.set_icon("a1", "i").has_value(); }},
        {"fill_icon", [&] { return store.fill_icon("a1", "i").has_value(); }},
        {"set_counter", [&] { return store.set_counter("a1", 2).has_value(); }},
        {"mark_used", [&] { return store.mark_used("a1").has_value(); }},
        {"apply_remote", [&] { return store.apply_remote("a1", RemoteAccount{.color = "red"}).has_value(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(c.write());
        // Checked after each write, since a transaction left open by one would disturb the next.
        EXPECT_NE(sqlite3_get_autocommit(store.connection()), 0);
    }
    must(store.exec("PRAGMA query_only=OFF"));
    EXPECT_EQ(get("a1").issuer, "Old");
    EXPECT_TRUE(store.groups().value().empty());
}

// ---- the statement wrapper and the clock

TEST_F(StoreTest, StatementErrorsReachTheCaller) {
    const auto bad = store.prepare("SELECT * FROM nowhere");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().code, SQLITE_ERROR);
    EXPECT_NE(bad.error().message.find("nowhere"), std::string::npos);
    // SQLite compiles an empty text without an error but gives back no statement, so the wrapper
    // has to turn that into a failure itself.
    EXPECT_FALSE(store.prepare("").has_value());
    EXPECT_FALSE(store.exec("NOT SQL").has_value());

    // A failed bind is reported by the step instead of running half-bound.
    auto stmt = store.prepare("INSERT INTO settings(key, value) VALUES (?1, ?2)");
    ASSERT_TRUE(stmt.has_value());
    // The statement has two parameters, so the third bind is out of range. The first two were
    // valid, and the insert would have gone through if the error had not been kept for the step.
    stmt->bind(1, "k").bind(2, "v").bind(3, "extra");
    const auto step = stmt->step();
    ASSERT_FALSE(step.has_value());
    EXPECT_EQ(step.error().code, SQLITE_RANGE);
    EXPECT_EQ(store.setting("k"), std::nullopt);

    // A constraint failure carries SQLite's extended code.
    auto dup = store.prepare("INSERT INTO settings(key, value) VALUES ('a', NULL)");
    ASSERT_TRUE(dup.has_value());
    const auto run = dup->run();
    ASSERT_FALSE(run.has_value());
    EXPECT_EQ(run.error().code, SQLITE_CONSTRAINT_NOTNULL);
}

TEST_F(StoreTest, StatementBindsTextOverloadsAlike) {
    const std::string owned = "owned";
    const std::optional<std::string> maybe = "maybe";
    auto stmt = store.prepare("INSERT INTO settings(key, value) VALUES (?1, ?2), (?3, ?4), (?5, ?6)");
    ASSERT_TRUE(stmt.has_value());
    // One statement inserts three rows from a literal, an empty view, a string and an optional, so
    // each form is bound as text. With the value read back under its own name, a mix-up of the
    // parameters would show, and run gives 3 for the rows inserted.
    stmt->bind(1, "literal")
        .bind(2, std::string_view{})
        .bind(3, owned)
        .bind(4, owned)
        .bind(5, maybe)
        .bind(6, maybe);
    ASSERT_EQ(stmt->run().value(), 3);
    EXPECT_EQ(store.setting("literal"), "");
    EXPECT_EQ(store.setting("owned"), "owned");
    EXPECT_EQ(store.setting("maybe"), "maybe");
}

TEST(StoreClock, NowIsUnixSeconds) {
    const auto before = static_cast<std::int64_t>(::time(nullptr));
    const std::int64_t now = store::now();
    EXPECT_GE(now, before);
    // The clock may tick between the two readings, so the next second is accepted too.
    EXPECT_LE(now, before + 1);
}

}  // namespace
}  // namespace zentoka

/*
 * Checks how the local vault becomes a backup snapshot, how an upload meets conflicts, and how a
 * snapshot is merged back into the vault. Snapshot tests fill the store and inspect what
 * make_snapshot returns. Upload tests run against a mock service whose answers are scripted or
 * come from a second installation. Restore tests hand-build a Snapshot, pass it to restore, then
 * read back the store, the secret cache and the keychain. Ids are upper case in a snapshot and
 * lower case in the store, which is why the lookups after a restore use lower-case ids.
 */
#include "backup/sync.hpp"

#include <gtest/gtest.h>

#include "mock/backup_env.hpp"
#include "mock/backup_ready.hpp"
#include "mock/backup_service.hpp"
#include "unicode.hpp"

namespace zentoka::backup {
namespace {

using test::Installation;

// Base address for the snapshot and restore tests, which work on local state and start no mock
// service.
const char* const NOWHERE = "http://127.0.0.1:9";

// The size counts decoded image bytes, not characters of the data URL: 30,000 bytes become 40,000
// base64 characters. The content is filler, so only the prefix says PNG.
std::string icon_of(std::size_t bytes) {
    Bytes png(bytes, 0x42);
    return "data:image/png;base64," + crypto::b64_encode(png);
}

TEST(BackupSnapshot, IconBudget) {
    Installation at(NOWHERE);
    // 27 icons of 30,000 bytes make 810,000. The first 26 fit with 780,000 and the 27th is left
    // out. Numbering from 100 gives the ids equal length, so text order and insertion order agree
    // and the indexes below hold for both.
    for (int i = 0; i < 27; ++i) {
        at.add_account("acc" + std::to_string(100 + i), "Issuer", "me", "s", 1, icon_of(30'000));
    }
    // Comes after the icon that did not fit. It is still taken, so running out of room for one
    // icon must not end the search for smaller ones.
    at.add_account("acc200", "Small", "me", "s", 1, icon_of(6'000));
    at.add_account("acc201", "Jpeg", "me", "s", 1,
                   "data:image/jpeg;base64," + crypto::b64_encode(Bytes(10, 1)));
    // The data is six characters long, while padded base64 comes in groups of four and would end
    // in two equals signs here. Such an icon is dropped rather than repaired.
    at.add_account("acc202", "Unpadded", "me", "s", 1, "data:image/png;base64,QUJD" + std::string("RA"));
    at.add_account("acc203", "Too big", "me", "s", 1, icon_of(32'769));
    // One byte more than 32 KiB. As with the other refused icons, the account itself stays in the
    // snapshot and only its icon is missing.
    auto snapshot = make_snapshot(*at.core);
    ASSERT_TRUE(snapshot) << snapshot.error();
    std::size_t total = 0;
    for (int i = 0; i < 27; ++i) {
        SCOPED_TRACE(i);
        // The index is the insertion order, so the icons kept must be exactly the first 26, not
        // just 26 of them.
        EXPECT_EQ(snapshot->accounts[i].icon.has_value(), i < 26);
        if (snapshot->accounts[i].icon) total += snapshot->accounts[i].icon->size();
    }
    EXPECT_EQ(total, 780'000U);
    EXPECT_TRUE(snapshot->accounts[27].icon);  // 786,000 in all
    EXPECT_FALSE(snapshot->accounts[28].icon);
    EXPECT_FALSE(snapshot->accounts[29].icon);
    EXPECT_FALSE(snapshot->accounts[30].icon);
}

TEST(BackupSnapshot, IdentifiersAndGroups) {
    Installation at(NOWHERE);
    {
        // The block gives up the store lock before the UPDATE further down takes it again.
        auto store = at.core->store.lock();
        // The default groups would otherwise come along and shift the indexes 0 and 1 used below.
        ASSERT_TRUE(store->exec("DELETE FROM groups"));
        ASSERT_TRUE(
            store->exec("INSERT INTO groups(id, name, color, sort_order) VALUES "
                        "('g-personal', '個人', 'blue', 0), ('g-spaced', '個人 ', 'red', 1)"));
    }
    at.add_account("ab-cd", "GitHub", "me", "secret");
    ASSERT_TRUE(at.core->store.lock()->exec("UPDATE accounts SET group_id = 'g-spaced'"));
    auto snapshot = make_snapshot(*at.core);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->accounts[0].id, "AB-CD");
    EXPECT_EQ(snapshot->accounts[0].group_id, "G-SPACED");
    // A group whose name equals a built-in one exactly travels as a key with an empty name, so the
    // receiving side can map it to its own group. The comparison does not trim: the second name
    // differs by one trailing space and goes out as an ordinary group with the folder symbol.
    EXPECT_EQ(snapshot->groups[0].name, "");
    EXPECT_EQ(snapshot->groups[0].built_in_key, "personal");
    EXPECT_EQ(snapshot->groups[0].symbol, "person");
    EXPECT_EQ(snapshot->groups[1].name, "個人 ");
    EXPECT_FALSE(snapshot->groups[1].built_in_key);
    EXPECT_EQ(snapshot->groups[1].symbol, "folder");
}

TEST(BackupSnapshot, RevisionText) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // The whole text must be one decimal number with at most one sign. Leading blanks and trailing
    // letters give no value instead of a partial one, and a number one past INT64_MAX gives no
    // value instead of being clamped.
    const Case cases[] = {
        {"42", 42},
        {"+42", 42},
        {"-7", -7},
        {"", std::nullopt},
        {" 42", std::nullopt},
        {"42a", std::nullopt},
        {"+-1", std::nullopt},
        {"-", std::nullopt},
        {"9223372036854775807", INT64_MAX},
        {"9223372036854775808", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_revision(c.text), c.value);
    }
}

TEST(BackupUpload, SecondConflictAnswersConflict) {
    mock::BackupService service;
    Installation at(service.base());
    at.add_account("a1", "GitHub", "me", "secret");
    test::make_ready(at, test::test_key());
    // Scripted answers for one path are used up in the order they were added, so these three lines
    // are the course of the upload: store, fetch for the merge, store again. A second 409 ends it
    // with an error instead of another round.
    service.script("v1/backup", 409);  // the first store
    service.script("v1/backup", 404);  // the merge's fetch: nothing stored
    service.script("v1/backup", 409);  // the second store
    at.use();
    auto uploaded = upload(*at.core, at.host, test::test_key());
    EXPECT_EQ(uploaded.error(), "conflict");
    // The fetch found no backup, so the remembered revision is emptied. Keeping an old one would
    // base the retry on a backup that is gone.
    EXPECT_EQ(at.setting(REVISION), std::optional<std::string>(""));
    // The retry was based on no revision.
    const auto seen = service.requests();
    // Guards back() and makes sure the last request is the retry, not the first store.
    ASSERT_GE(seen.size(), 3U);
    EXPECT_NE(seen.back().body.find("\"baseRevision\":null"), std::string::npos);
}

TEST(BackupUpload, MergeFindsTheKeyNoLongerOpens) {
    mock::BackupService service;
    Installation a(service.base());
    Installation b(service.base());
    // b stores its backup under a different password. The upload from a then has to merge with an
    // envelope that its own key cannot open.
    test::make_ready(b, test::test_key("someone else's password"));
    ASSERT_TRUE(b.call("backup_now").ok);
    test::make_ready(a, test::test_key());
    a.use();
    auto uploaded = upload(*a.core, a.host, test::test_key());
    EXPECT_EQ(uploaded.error(), "passwordChangedElsewhere");
    // A key that no longer opens the backup is dropped, so it cannot be used for a later upload
    // that would replace the other installation's data.
    EXPECT_FALSE(backup_key(*a.core));
}

// ---- restore ----

using test::account_entry;

// Leaves the version at its default, so a test for another version has to set it afterwards.
Snapshot snapshot_of(std::vector<AccountEntry> accounts, std::vector<GroupEntry> groups = {}) {
    Snapshot s;
    s.accounts = std::move(accounts);
    s.groups = std::move(groups);
    return s;
}

// Uses push_back because a braced list would copy the entry instead of moving it.
Snapshot snapshot_of(AccountEntry one) {
    std::vector<AccountEntry> list;
    list.push_back(std::move(one));
    return snapshot_of(std::move(list));
}

TEST(BackupRestore, VersionAndValidation) {
    Installation at(NOWHERE);
    auto v2 = snapshot_of(account_entry("N1", "One", "s1"));
    v2.version = 2;
    // The version is checked before any entry is written, hence the empty account list afterwards.
    EXPECT_EQ(restore(*at.core, v2).error(), "unsupportedFormat");
    EXPECT_TRUE(at.accounts().empty());

    struct Case {
        const char* name;
        std::function<void(AccountEntry&)> edit;
        bool accepted;
    };
    // The limits depend on the kind: a period of 0 is refused for totp but accepted for hotp,
    // whose codes do not use it. 86,401 is one second more than a day. The kind must match in
    // letter case, while the algorithm name may contain a hyphen. An unreadable creation time does
    // not reject the entry.
    const Case cases[] = {
        {"digits 9", [](AccountEntry& e) { e.digits = 9; }, false},
        {"totp period 0", [](AccountEntry& e) { e.period = 0; }, false},
        {"totp period 86401", [](AccountEntry& e) { e.period = 86'401; }, false},
        {"hotp period 0", [](AccountEntry& e) { e.kind = "hotp", e.period = 0; }, true},
        {"kind TOTP", [](AccountEntry& e) { e.kind = "TOTP"; }, false},
        {"algorithm sha-256", [](AccountEntry& e) { e.algorithm = "sha-256"; }, true},
        {"createdAt unreadable", [](AccountEntry& e) { e.created_at = "yesterday"; }, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Numbers start at 1, so the checks after the loop find the algorithm case as v6 and the
        // creation time case as v7.
        const std::string id = "V" + std::to_string(++n);
        auto e = account_entry(id, c.name, "secret-" + id);
        c.edit(e);
        // An earlier entry (by sortOrder) stays restored when a later one fails.
        auto before = account_entry("P" + std::to_string(n), "earlier", "p-" + id, -1);
        std::vector<AccountEntry> list;
        // The list order is the reverse of the sort order on purpose: the entry with sort order -1
        // is pushed last and must still be restored first.
        list.push_back(std::move(e));
        list.push_back(std::move(before));
        auto restored = restore(*at.core, snapshot_of(std::move(list)));
        if (c.accepted) {
            ASSERT_TRUE(restored) << restored.error();
            // Both the edited entry and the earlier one are new in each round, because their ids
            // contain the round's number.
            EXPECT_EQ(restored->added, 2U);
        } else {
            EXPECT_EQ(restored.error(), "unsupportedFormat");
        }
        // Holds for accepted and refused cases alike: entries are checked and written one by one,
        // and a failure does not roll back those already written.
        EXPECT_TRUE(at.core->store.lock()->account("p" + std::to_string(n)).value());
    }
    auto sha256 = at.core->store.lock()->account("v6").value();
    ASSERT_TRUE(sha256);
    EXPECT_EQ(sha256->params.algorithm, Algorithm::Sha256);
    auto fresh = at.core->store.lock()->account("v7").value();
    // The unreadable creation time was replaced by a recent one, not by zero.
    EXPECT_GT(fresh->created_at, 1'700'000'000);
}

TEST(BackupRestore, Groups) {
    Installation at(NOWHERE);  // default groups 個人, 仕事, 開発
    auto groups_before = at.core->store.lock()->groups().value();
    // The list is moved into a local vector and the store lock lasts only for the read. An unknown
    // name gives an empty string.
    auto id_of = [&](std::string_view name) {
        std::vector<Group> all;
        if (auto read = at.core->store.lock()->groups()) all = std::move(*read);
        for (const auto& g : all) {
            if (g.name == name) return g.id;
        }
        return std::string();
    };
    const std::string work = id_of("仕事");
    // One row for each way a group can be matched. The first has a built-in key and maps to the
    // local work group whatever its name says. The second has the id of a local group in upper
    // case. The third is new. The fourth has the name of the third in another letter case and
    // joins it. The fifth has a blank name and creates nothing. Only one group is therefore added.
    std::vector<GroupEntry> groups = {
        {"REMOTE-WORK", "ignored", std::string("work"), "briefcase", "red", 0},
        {std::string(unicode::upper(groups_before[0].id)), "x", std::nullopt, "folder", "red", 1},
        {"R-TEAM", "Team", std::nullopt, "folder", "mauve", 2},
        {"R-TEAM-2", "team", std::nullopt, "folder", "red", 3},
        {"R-BLANK", "   ", std::nullopt, "folder", "red", 4},
    };
    auto a = account_entry("A1", "One", "s1");
    // Refers to REMOTE-WORK in lower case, so group references are matched without regard to
    // letter case.
    a.group_id = "remote-work";
    auto b = account_entry("A2", "Two", "s2");
    b.group_id = "R-TEAM-2";
    auto c = account_entry("A3", "Three", "s3");
    c.group_id = "R-BLANK";
    std::vector<AccountEntry> accounts;
    accounts.push_back(std::move(a));
    accounts.push_back(std::move(b));
    accounts.push_back(std::move(c));
    auto restored = restore(*at.core, snapshot_of(std::move(accounts), groups));
    ASSERT_TRUE(restored) << restored.error();

    auto after = at.core->store.lock()->groups().value();
    ASSERT_EQ(after.size(), groups_before.size() + 1);
    const Group& team = after.back();
    EXPECT_EQ(team.id, "r-team");
    EXPECT_EQ(team.name, "Team");
    // The backup said mauve, which is not taken over; the new group gets blue instead.
    EXPECT_EQ(team.color, "blue");
    // The new group is placed after the last local one, whatever sort order the backup gave it.
    EXPECT_EQ(team.sort_order, groups_before.back().sort_order + 1);
    auto account = [&](const char* id) { return at.core->store.lock()->account(id).value().value(); };
    EXPECT_EQ(account("a1").group_id, work);
    EXPECT_EQ(account("a2").group_id, "r-team");
    // The group with the blank name was not created, so its account ends up without a group
    // instead of pointing at an id that does not exist.
    EXPECT_FALSE(account("a3").group_id);
}

TEST(BackupRestore, KnownAccounts) {
    Installation at(NOWHERE);
    at.add_account("k1", "Old", "me", "secret-k1", 1'700'000'000, icon_of(10));
    at.add_account("k2", "Keep", "me", "secret-k2", 1'700'000'000);
    at.add_account("k3", "Missing", "me", "secret-k3", 1'700'000'000);
    // Removes the secret from both the cache and the keychain, so the account k3 is listed but has
    // no key left.
    at.core->secrets.lock()->erase("k3");
    ASSERT_TRUE(keychain::imp::remove("k3"));
    at.add_account("d1", "Dup", "Me", "same-secret", 1'700'000'000);

    Bytes png = {0x89, 'P', 'N', 'G', 1, 2};
    auto newer = account_entry("K1", "New issuer", "secret-k1");
    newer.updated_at = "2030-01-01T00:00:00.000Z";
    // Carries the same time as the local account. An entry has to be newer to replace local
    // fields, so the issuer stays, but the icon is still taken because k2 has none.
    auto same_time = account_entry("k2", "Ignored", "secret-k2");
    same_time.updated_at = crypto::iso8601(1'700'000'000);
    same_time.icon = png;
    auto missing = account_entry("K3", "Ignored too", "secret-from-backup");
    missing.updated_at = "2030-01-01T00:00:00.000Z";
    // Has another id but the same secret, and its issuer and name differ from d1 only in letter
    // case. That makes it the same account. D3 has a different secret and is therefore a new one.
    auto duplicate = account_entry("D2", "DUP", "same-secret");
    duplicate.account_name = "me";
    auto not_duplicate = account_entry("D3", "dup", "other-secret");
    std::vector<AccountEntry> list;
    for (auto* e : {&newer, &same_time, &missing, &duplicate, &not_duplicate}) list.push_back(std::move(*e));
    auto restored = restore(*at.core, snapshot_of(std::move(list)));
    ASSERT_TRUE(restored) << restored.error();
    // Added, already here, updated. D3 is new and K3 counts as added because its secret came back.
    // D2 is already here. K1 and k2 are updated, k2 only by its icon.
    EXPECT_EQ(*restored, (RestoreResult{2, 1, 2}));

    auto account = [&](const char* id) { return at.core->store.lock()->account(id).value().value(); };
    EXPECT_EQ(account("k1").issuer, "New issuer");
    EXPECT_EQ(account("k1").icon, icon_of(10));  // the backup had none: the local icon stays
    EXPECT_EQ(account("k2").issuer, "Keep");
    EXPECT_EQ(account("k2").icon, "data:image/png;base64," + crypto::b64_encode(png));
    // Although the entry is dated 2030, only the lost secret is filled in and the local issuer
    // stays.
    EXPECT_EQ(account("k3").issuer, "Missing");
    auto filled = keychain::imp::load("k3");
    ASSERT_TRUE(filled);
    // The length is enough to tell the two apart: the secret from the backup has 18 characters,
    // the old one had 9.
    EXPECT_EQ(filled->size(), std::string_view("secret-from-backup").size());
    EXPECT_FALSE(at.core->store.lock()->account("d2").value());
    EXPECT_TRUE(at.core->store.lock()->account("d3").value());
}

// A snapshot written elsewhere that names one account twice, in different letter case: the
// first entry is restored and the repeat leaves its secret alone.
TEST(BackupRestore, OneIdTwiceInOtherCaseKeepsTheFirst) {
    Installation at(NOWHERE);
    std::vector<AccountEntry> list;
    list.push_back(account_entry("AB12", "First", "secret-first", 0));
    list.push_back(account_entry("ab12", "Repeat", "secret-repeat", 1));
    auto restored = restore(*at.core, snapshot_of(std::move(list)));
    ASSERT_TRUE(restored) << restored.error();
    // The repeat counts as already here, not as an update.
    EXPECT_EQ(*restored, (RestoreResult{1, 1, 0}));
    auto accounts = at.accounts();
    ASSERT_EQ(accounts.size(), 1U);
    EXPECT_EQ(accounts[0].issuer, "First");
    // Both spellings lead to this one keychain item, so saving the repeat would have overwritten
    // the first secret.
    auto secret = keychain::imp::load("ab12");
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->view(), "secret-first");
}

TEST(BackupRestore, DoesNotRefillTheCacheWhileLocked) {
    Installation at(NOWHERE);
    at.core->lock_now(at.host);
    auto restored = restore(*at.core, snapshot_of(account_entry("N1", "New", "secret-n1")));
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->added, 1U);
    // The secret goes to the keychain only. Putting it into the cache as well would leave a
    // readable secret in memory while the vault is locked.
    EXPECT_TRUE(at.core->secrets.lock()->empty());
    EXPECT_TRUE(keychain::imp::load("n1"));
}

TEST(BackupRestore, KeychainFailureStopsTheRestore) {
    Installation at(NOWHERE);
    using platform::keychain::MemoryKeychain;
    // Makes the next attempt to add a keychain item fail, which restore must report as an error
    // instead of counting the account as added.
    at.keys().inject(MemoryKeychain::Op::Add, platform::keychain::Status::InteractionNotAllowed);
    EXPECT_EQ(restore(*at.core, snapshot_of(account_entry("N1", "New", "secret"))).error(), "keychain");
}

}  // namespace
}  // namespace zentoka::backup

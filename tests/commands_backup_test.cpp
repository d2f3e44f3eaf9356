/*
 * Runs the backup commands from sign-in to deletion the way the user interface would, against a
 * mock service. Two installations on one service act as two devices of the same user, which is how
 * conflicts and foreign passwords come about. A command's effect is checked in its reply, in the
 * local phase and settings, and in the envelope the service then holds. The phase leads from
 * signedOut to needsPassword or needsUnlock, depending on whether a backup exists, and then to
 * ready. Tests that do not care about this path jump to ready with make_ready.
 */
#include "commands/backup.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mock/backup_env.hpp"
#include "mock/backup_ready.hpp"
#include "mock/backup_service.hpp"

namespace zentoka::commands {
namespace {

using test::Installation;
using Json = nlohmann::json;

constexpr const char* PASSWORD = R"({"password":"correct horse battery"})";

// Only successful replies hold JSON. Error replies are a bare word, which makes the parse throw
// and the test fail.
std::string phase_of(const Reply& reply) { return Json::parse(reply.body).at("phase").get<std::string>(); }

TEST(BackupCommands, SignInCreatePasswordAndUpload) {
    mock::BackupService service;
    Installation at(service.base());
    EXPECT_EQ(phase_of(at.call("backup_state")), "signedOut");

    auto signed_in = at.call("backup_sign_in");
    ASSERT_TRUE(signed_in.ok) << signed_in.body;
    EXPECT_EQ(signed_in.body, R"({"phase":"needsPassword","lastBackup":null,"message":null})");
    // Remembers that the service had no backup at sign-in. This is why the phase asks for a new
    // password instead of an unlock.
    EXPECT_EQ(at.setting(backup::NO_REMOTE), "1");

    // Nine characters: refused before anything is stored.
    auto short_one = at.call("backup_create_password", R"({"password":"123456789"})");
    EXPECT_FALSE(short_one.ok);
    EXPECT_EQ(short_one.body, "passwordTooShort");
    EXPECT_EQ(at.phase(), "needsPassword");

    at.add_account("a1", "GitHub", "me", "secret-a");
    auto created = at.call("backup_create_password", PASSWORD);
    ASSERT_TRUE(created.ok) << created.body;
    EXPECT_EQ(phase_of(created), "ready");
    auto stored = service.backup_of("user-1");
    ASSERT_TRUE(stored);
    // Creating the password also uploads. The revision is kept because the next upload must name
    // the one it is based on; without it, backup_now would meet a conflict with our own backup.
    EXPECT_EQ(at.setting(backup::REVISION), std::to_string(stored->revision));
    EXPECT_EQ(Json::parse(created.body).at("lastBackup"), stored->updated_at);

    auto now = at.call("backup_now");
    ASSERT_TRUE(now.ok) << now.body;
    EXPECT_GT(service.backup_of("user-1")->revision, stored->revision);
}

TEST(BackupCommands, CreatePasswordWhenAnotherInstallationMadeOne) {
    mock::BackupService service;
    Installation a(service.base());
    Installation b(service.base());
    // From here on a believes that there is no backup, and b makes this untrue before a creates
    // its password.
    ASSERT_TRUE(a.call("backup_sign_in").ok);  // no backup yet: needsPassword
    ASSERT_TRUE(b.call("backup_sign_in").ok);
    ASSERT_TRUE(b.call("backup_create_password", R"({"password":"another password!"})").ok);
    a.use();
    // Plants a message to show that this refusal leaves it alone.
    backup::set_message(*a.core, std::string("earlier"));

    auto created = a.call("backup_create_password", PASSWORD);
    EXPECT_FALSE(created.ok);
    EXPECT_EQ(created.body, "backupExists");
    // The refusal also corrects the outdated belief: a now knows about the backup and asks for its
    // password instead of a new one.
    EXPECT_EQ(a.phase(), "needsUnlock");
    EXPECT_EQ(a.core->backup.inner.lock()->message, "earlier");
}

TEST(BackupCommands, UnlockCases) {
    mock::BackupService service;
    Installation a(service.base());
    Installation b(service.base());

    // No backup on the service.
    ASSERT_TRUE(b.call("backup_sign_in").ok);
    // Makes b believe that a backup exists, as if it had been deleted after the sign-in. The
    // unlock finds nothing, and the phase goes back to needsPassword.
    backup::set(*b.core, backup::NO_REMOTE, "0");
    auto none = b.call("backup_unlock", PASSWORD);
    EXPECT_EQ(none.body, "noBackup");
    EXPECT_EQ(phase_of(b.call("backup_state")), "needsPassword");

    // A stores two accounts.
    a.add_account("a1", "GitHub", "me", "secret-1");
    a.add_account("a2", "Mail", "me", "secret-2");
    ASSERT_TRUE(a.call("backup_sign_in").ok);
    ASSERT_TRUE(a.call("backup_create_password", PASSWORD).ok);

    // B holds both (one under another id, same issuer, name and secret) and one more.
    b.add_account("a1", "GitHub", "me", "secret-1");
    // Matches a2 of the other installation although the id differs: the secret is equal, and
    // issuer and name are compared without regard to letter case.
    b.add_account("b9", "mail", "ME", "secret-2");
    b.add_account("b3", "Bank", "me", "secret-3");
    ASSERT_TRUE(b.call("backup_sign_in").ok);
    EXPECT_EQ(b.phase(), "needsUnlock");

    auto wrong = b.call("backup_unlock", R"({"password":"not the password"})");
    EXPECT_EQ(wrong.body, "wrongPassword");
    // A wrong password changes nothing, so the user can try again at once.
    EXPECT_EQ(b.phase(), "needsUnlock");

    auto opened = b.call("backup_unlock", PASSWORD);
    ASSERT_TRUE(opened.ok) << opened.body;
    // Both accounts of the backup were recognised, one by its id and one by its content. The Bank
    // account is not counted, since it is not in the backup.
    EXPECT_EQ(opened.body, R"({"added":0,"alreadyHere":2,"updated":0})");
    EXPECT_EQ(b.phase(), "ready");
    EXPECT_EQ(b.accounts().size(), 3U);
    // This installation holds an account the backup lacks: an upload with no delay, once the
    // request's task has looked at the phase.
    b.clock().idle();
    EXPECT_EQ(b.clock().waiting(), 1U);
    const auto before = service.backup_of("user-1")->revision;
    b.clock().advance(std::chrono::seconds(0));
    EXPECT_GT(service.backup_of("user-1")->revision, before);

    // A, whose accounts are all in the backup, schedules nothing.
    backup::forget(*a.core);
    a.use();
    ASSERT_TRUE(a.call("backup_sign_in").ok);
    auto again = a.call("backup_unlock", PASSWORD);
    ASSERT_TRUE(again.ok) << again.body;
    a.clock().idle();
    EXPECT_EQ(a.clock().waiting(), 0U);
}

TEST(BackupCommands, UnlockThatOnlyUpdatesAnnouncesTheChange) {
    mock::BackupService service;
    Installation a(service.base());
    Installation b(service.base());
    // Has the later time, so its issuer replaces the older one on b.
    a.add_account("a1", "GitHub (new)", "me", "secret-1", 1'800'000'000);
    ASSERT_TRUE(a.call("backup_sign_in").ok);
    ASSERT_TRUE(a.call("backup_create_password", PASSWORD).ok);
    b.add_account("a1", "GitHub", "me", "secret-1", 1'700'000'000);
    ASSERT_TRUE(b.call("backup_sign_in").ok);
    // Empties the list of events, so that the count below covers the unlock alone.
    b.host.take_events();

    auto opened = b.call("backup_unlock", PASSWORD);
    ASSERT_TRUE(opened.ok) << opened.body;
    EXPECT_EQ(opened.body, R"({"added":0,"alreadyHere":0,"updated":1})");
    EXPECT_EQ(b.accounts()[0].issuer, "GitHub (new)");
    // Nothing was added, yet the list shown to the user is out of date. An announcement tied to
    // added accounts only would miss this.
    EXPECT_EQ(b.host.count("vault-changed"), 1U);
}

TEST(BackupCommands, ChangePasswordResealsUnderANewSalt) {
    mock::BackupService service;
    Installation a(service.base());
    a.add_account("a1", "GitHub", "me", "secret-1");
    ASSERT_TRUE(a.call("backup_sign_in").ok);
    ASSERT_TRUE(a.call("backup_create_password", PASSWORD).ok);
    // Read before the change, because the upload replaces the envelope and its salt is needed for
    // the comparison.
    auto old_envelope = backup::crypto::read_envelope(service.backup_of("user-1")->envelope_json);
    ASSERT_TRUE(old_envelope);

    auto changed = a.call("backup_change_password", R"({"password":"a brand new password"})");
    ASSERT_TRUE(changed.ok) << changed.body;
    EXPECT_EQ(phase_of(changed), "ready");
    auto envelope = backup::crypto::read_envelope(service.backup_of("user-1")->envelope_json);
    ASSERT_TRUE(envelope);
    EXPECT_NE(envelope->kdf.salt, old_envelope->kdf.salt);
    // The old password must fail on the new envelope, which shows that the contents were sealed
    // again under a new key.
    EXPECT_EQ(backup::crypto::unlock(*envelope, "correct horse battery").error(),
              backup::CryptoError::WrongPassword);
    EXPECT_TRUE(backup::crypto::unlock(*envelope, "a brand new password"));
    a.use();
    // The local key must belong to the stored envelope; with the old salt, this installation could
    // not open its own backup.
    EXPECT_EQ(backup::backup_key(*a.core)->salt, envelope->kdf.salt);
}

// Another installation (same password) stores a backup between the password change's merge
// and its upload: the retry opens that backup with the current key, brings its account in and
// seals everything under the new one. Nobody changed the password elsewhere.
TEST(BackupCommands, ChangePasswordMeetingAConflict) {
    mock::BackupService service;
    Installation a(service.base());
    const auto key = test::test_key();
    a.add_account("a1", "GitHub", "me", "secret-1");
    test::make_ready(a, key);
    ASSERT_TRUE(a.call("backup_now").ok);

    const auto stored = service.backup_of("user-1");
    // Builds the other installation's backup from the stored one, with the same key and one more
    // account, so that only the contents differ.
    auto theirs = backup::crypto::open(*backup::crypto::read_envelope(stored->envelope_json), key);
    ASSERT_TRUE(theirs);
    theirs->accounts.push_back(test::account_entry("B1", "Bank", "secret-2"));
    auto sealed = backup::crypto::seal(*theirs, key);
    ASSERT_TRUE(sealed);
    // The hook runs just before the next store request is handled. At that point a has already
    // named its base revision, which is now one behind, so the service answers with a conflict.
    service.before_next("PUT", "v1/backup", [&] {
        service.put_backup("user-1", {stored->revision + 1, "2026-01-02T00:00:00Z",
                                      backup::crypto::write_envelope(*sealed)});
    });

    auto changed = a.call("backup_change_password", R"({"password":"a brand new password"})");
    ASSERT_TRUE(changed.ok) << changed.body;
    EXPECT_EQ(phase_of(changed), "ready");
    EXPECT_EQ(a.accounts().size(), 2U);
    auto envelope = backup::crypto::read_envelope(service.backup_of("user-1")->envelope_json);
    ASSERT_TRUE(envelope);
    // The hook stored revision + 1, so a higher number proves that the retry was stored as well.
    EXPECT_GT(service.backup_of("user-1")->revision, stored->revision + 1);
    auto opened = backup::crypto::unlock(*envelope, "a brand new password");
    ASSERT_TRUE(opened);
    // The other installation's account is in the envelope sealed under the new password, so
    // changing the password did not lose it.
    EXPECT_EQ(opened->first.accounts.size(), 2U);
    a.use();
    EXPECT_EQ(backup::backup_key(*a.core)->salt, envelope->kdf.salt);
}

TEST(BackupCommands, ConflictMergesAndRetries) {
    mock::BackupService service;
    Installation a(service.base());
    Installation b(service.base());
    const auto key = test::test_key();
    a.add_account("a1", "GitHub", "me", "secret-1");
    test::make_ready(a, key);
    ASSERT_TRUE(a.call("backup_now").ok);
    test::make_ready(b, key);
    // The unlock works because test_key belongs to this same password. It gives b the first
    // account and the current revision, so its upload below meets no conflict.
    ASSERT_TRUE(b.call("backup_unlock", R"({"password":"correct horse battery"})").ok);
    b.add_account("b1", "Bank", "me", "secret-2");
    ASSERT_TRUE(b.call("backup_now").ok);

    // A is now one revision behind: its upload meets a conflict, merges B's account, retries.
    a.add_account("a2", "Mail", "me", "secret-3");
    auto now = a.call("backup_now");
    ASSERT_TRUE(now.ok) << now.body;
    // Two own accounts and the one merged from b. The merge works in both directions: it changes
    // the local vault as well as the backup.
    EXPECT_EQ(a.accounts().size(), 3U);
    auto envelope = backup::crypto::read_envelope(service.backup_of("user-1")->envelope_json);
    auto snapshot = backup::crypto::open(*envelope, key);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->accounts.size(), 3U);
    // The revision of the retry must be kept, or the next upload would run into a conflict again.
    EXPECT_EQ(a.setting(backup::REVISION), std::to_string(service.backup_of("user-1")->revision));
}

TEST(BackupCommands, NowFailuresShowAsTheMessage) {
    mock::BackupService service;
    Installation a(service.base());
    ASSERT_TRUE(a.call("backup_sign_in").ok);
    // Signed in but without a key. This is reported like a password changed on another device,
    // since both are solved by entering the password.
    EXPECT_EQ(a.call("backup_now").body, "passwordChangedElsewhere");

    test::make_ready(a, test::test_key());
    // The issuer is left empty so that the message has to name the account by its account name.
    a.add_account("a1", "", "alice@example.com", "secret-1");
    // The secret is neither cached nor in the keychain.
    a.core->secrets.lock()->clear();
    ASSERT_TRUE(keychain::imp::remove("a1"));
    auto failed = a.call("backup_now");
    EXPECT_EQ(failed.body, "keyUnreadable:alice@example.com");
    EXPECT_EQ(Json::parse(a.call("backup_state").body).at("message"), "keyUnreadable:alice@example.com");
    // One unreadable secret stops the whole upload. A backup without that account would look
    // complete.
    EXPECT_FALSE(service.backup_of("user-1"));

    Secret secret{std::string_view("secret-1")};
    ASSERT_TRUE(keychain::imp::save("a1", secret.bytes()));
    ASSERT_TRUE(a.call("backup_now").ok);
    // A successful upload removes the earlier message; otherwise the user would keep seeing a
    // failure that is over.
    EXPECT_TRUE(Json::parse(a.call("backup_state").body).at("message").is_null());

    // The service ended the session: this installation is signed out as well.
    service.expire_sessions();
    EXPECT_EQ(a.call("backup_now").body, "signedOut");
    EXPECT_EQ(a.phase(), "signedOut");
}

TEST(BackupCommands, SignOutWhileOfflineAndDelete) {
    mock::BackupService service;
    {
        Installation offline(service.base());
        test::make_ready(offline, test::test_key());
        // Changed only after make_ready, so the installation is signed in first and then loses its
        // service.
        offline.core->backup.wiring.lock()->client.base = "http://127.0.0.1:9";
        auto out = offline.call("backup_sign_out");
        // Signing out must work without the service, so a failed request does not keep the user
        // signed in.
        ASSERT_TRUE(out.ok);
        EXPECT_EQ(phase_of(out), "signedOut");
    }

    Installation a(service.base());
    test::make_ready(a, test::test_key());
    ASSERT_TRUE(a.call("backup_now").ok);
    a.sign_in_as("");  // the user closes the sheet
    // Deleting asks for a new sign-in first. Cancelling it ends the command before anything is
    // removed, on the service or here.
    EXPECT_EQ(a.call("backup_delete").body, "appleCancelled");
    EXPECT_EQ(a.phase(), "ready");
    EXPECT_TRUE(service.backup_of("user-1"));

    a.sign_in_as("user-1");
    auto deleted = a.call("backup_delete");
    ASSERT_TRUE(deleted.ok) << deleted.body;
    // Deleting the backup also signs out, so the later part has to call make_ready again.
    EXPECT_EQ(phase_of(deleted), "signedOut");
    EXPECT_FALSE(service.backup_of("user-1"));

    // Deleting with an ended session signs this installation out and answers so.
    test::make_ready(a, test::test_key());
    service.expire_sessions();
    EXPECT_EQ(a.call("backup_delete").body, "signedOut");
    EXPECT_EQ(a.phase(), "signedOut");
}

TEST(BackupCommands, LockedCommandsRefuse) {
    mock::BackupService service;
    Installation a(service.base());
    a.core->lock_now(a.host);
    for (const char* name : {"backup_create_password", "backup_unlock", "backup_change_password"}) {
        // The three commands get a valid password, so the refusal can only come from the lock.
        EXPECT_EQ(a.call(name, PASSWORD).body, "locked") << name;
    }
    EXPECT_EQ(a.call("backup_now").body, "locked");
    // The state can still be read while locked, so the interface is able to show it.
    EXPECT_TRUE(a.call("backup_state").ok);
}

TEST(BackupCommands, CommandsSentAtOnceRunOneAfterAnother) {
    mock::BackupService service;
    Installation a(service.base());
    a.add_account("a1", "GitHub", "me", "secret-1");
    test::make_ready(a, test::test_key());
    ASSERT_TRUE(a.call("backup_now").ok);
    std::vector<std::future<Reply>> replies;
    for (int i = 0; i < 4; ++i) {
        // The lambda refers to a, which is declared before the futures. They are destroyed first,
        // and the destructor of such a future waits for its thread, so no thread outlives the
        // installation.
        replies.push_back(std::async(std::launch::async, [&a] { return a.call("backup_now"); }));
    }
    // Overlapping uploads would both be based on one revision and one would meet a conflict.
    for (auto& reply : replies) EXPECT_TRUE(reply.get().ok);
    // One upload before the loop and four in it, each raising the revision by one.
    EXPECT_EQ(service.backup_of("user-1")->revision, 5);
}

}  // namespace
}  // namespace zentoka::commands

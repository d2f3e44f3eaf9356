/*
 * Checks the backup state an installation keeps locally: the phase worked out from the stored
 * token, key record and settings, the JSON view built on it, and what is wiped when the service
 * reports a sign-out. The tests arrange keychain items and settings directly, then read them back
 * through the backup functions, with no mock service running. The operation lock and the error
 * texts are tested on their own, without an installation.
 */
#include "backup/mod.hpp"

#include <gtest/gtest.h>

#include "mock/backup_env.hpp"

namespace zentoka::backup {
namespace {

using test::Installation;

// The installation's keychain has to be the one in use before the save, or the item could land in
// another one. A failed assertion here returns only from this helper, so the calling test goes on
// with its next line.
void put_item(Installation& at, std::string_view account, std::string_view bytes) {
    at.use();
    const Secret content{bytes};
    ASSERT_TRUE(keychain::imp::save_item(account, content.bytes()));
}

const std::string KEY_RECORD =
    R"({"key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","salt":"AAAAAAAAAAAAAAAAAAAAAA==","iterations":600000})";

TEST(BackupState, PhaseTable) {
    struct Case {
        const char* name;
        std::optional<std::string> session;
        std::optional<std::string> key;
        std::optional<std::string> no_remote;  // nullopt: no row
        const char* phase;
    };
    // The rows follow the order of decision: without a readable token the rest is ignored, then a
    // readable key gives "ready", and only without one does the flag count. An unreadable key
    // counts as no key, so trailing text with flag "1" gives "needsPassword", while a repeated
    // member with flag "0" gives "needsUnlock". Only the exact text "1" selects "needsPassword"; "
    // 1" does not.
    const Case cases[] = {
        {"no token", std::nullopt, KEY_RECORD, "1", "signedOut"},
        {"token not UTF-8", std::string("tok\xff\xfe"), KEY_RECORD, "1", "signedOut"},
        {"token and key", "tok", KEY_RECORD, "1", "ready"},
        {"no key, flag 1", "tok", std::nullopt, "1", "needsPassword"},
        {"no key, flag 0", "tok", std::nullopt, "0", "needsUnlock"},
        {"no key, flag empty", "tok", std::nullopt, "", "needsUnlock"},
        {"no key, no flag row", "tok", std::nullopt, std::nullopt, "needsUnlock"},
        {"no key, flag ' 1'", "tok", std::nullopt, " 1", "needsUnlock"},
        {"key in another order with more keys", "tok",
         R"({"iterations":100000,"extra":true,"salt":"AAAAAAAAAAAAAAAAAAAAAA==","key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="})",
         "1", "ready"},
        {"key without iterations", "tok",
         R"({"key":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","salt":"AAAAAAAAAAAAAAAAAAAAAA=="})", "1",
         "needsPassword"},
        {"key repeated", "tok",
         R"({"key":"AAAA","key":"AAAA","salt":"AAAAAAAAAAAAAAAAAAAAAA==","iterations":1})", "0",
         "needsUnlock"},
        {"iterations as text", "tok", R"({"key":"AAAA","salt":"AAAAAAAAAAAAAAAAAAAAAA==","iterations":"1"})",
         "0", "needsUnlock"},
        {"key not canonical base64", "tok", R"({"key":"AAB","salt":"","iterations":1})", "0", "needsUnlock"},
        {"trailing text", "tok", KEY_RECORD + "x", "1", "needsPassword"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Installation at("http://127.0.0.1:9");
        if (c.session) put_item(at, SESSION_ITEM, *c.session);
        if (c.key) put_item(at, KEY_ITEM, *c.key);
        if (c.no_remote) {
            ASSERT_TRUE(at.core->store.lock()->set_setting(NO_REMOTE, *c.no_remote));
        }
        // Storing the key above is itself a call on the key item, so the log is emptied here to
        // leave just the calls made by working out the phase.
        at.keys().clear_calls();
        EXPECT_EQ(at.phase(), c.phase);
        // The token that is not UTF-8 is present as an item, so a test for a missing session alone
        // would pass it by.
        if (!c.session || std::string_view(c.name) == "token not UTF-8") {
            // Signed out: the key item is never looked at.
            for (const auto& call : at.keys().calls()) EXPECT_NE(call.query.account, "key");
        }
    }
}

TEST(BackupState, KeyRecordRoundTripAndView) {
    Installation at("http://127.0.0.1:9");
    BackupKey key{Secret(std::vector<std::uint8_t>(32, 7)), Bytes(16, 1), 600'000};
    ASSERT_TRUE(save_key(*at.core, key));
    auto stored = keychain::imp::load_item(KEY_ITEM);
    ASSERT_TRUE(stored);
    // Compared as exact text, which fixes member order and spacing too. Three bytes of 7 encode as
    // "BwcH" and three of 1 as "AQEB"; 32 bytes leave two over, hence one "=", and 16 leave one
    // over, hence two.
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(stored->data()), stored->size()),
        R"({"key":"BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=","salt":"AQEBAQEBAQEBAQEBAQEBAQ==","iterations":600000})");
    auto back = backup_key(*at.core);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->iterations, 600'000U);
    EXPECT_EQ(back->salt, key.salt);

    // Signed out, no last backup, no message: both optional members are null, in order.
    EXPECT_EQ(to_json(view(*at.core)), R"({"phase":"signedOut","lastBackup":null,"message":null})");
    put_item(at, SESSION_ITEM, "tok");
    // An empty setting reads as no last backup, so the view still shows null although the row
    // exists.
    ASSERT_TRUE(at.core->store.lock()->set_setting(LAST_BACKUP, ""));
    set_message(*at.core, "offline");
    EXPECT_EQ(to_json(view(*at.core)), R"({"phase":"ready","lastBackup":null,"message":"offline"})");
    set(*at.core, LAST_BACKUP, "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(to_json(view(*at.core)),
              R"({"phase":"ready","lastBackup":"2026-01-01T00:00:00.000Z","message":"offline"})");
}

TEST(BackupState, ForgetEmptiesSettingsKeepsMessage) {
    Installation at("http://127.0.0.1:9");
    put_item(at, SESSION_ITEM, "tok");
    put_item(at, KEY_ITEM, KEY_RECORD);
    record(*at.core, 5, "2026-01-01T00:00:00.000Z");
    set(*at.core, NO_REMOTE, "0");
    set_message(*at.core, "conflict");
    // The guard is a temporary that ends with this statement, so the lock is free again when the
    // calls below need it.
    at.core->backup.inner.lock()->pending = true;
    const auto before = at.core->backup.generation.load();

    EXPECT_EQ(server_error(*at.core, ServerError::SignedOut), "signedOut");

    EXPECT_EQ(at.core->backup.generation.load(), before + 1);
    // The rows stay and hold empty text; a deleted row would give nullopt and fail here.
    for (auto key : {REVISION, LAST_BACKUP, NO_REMOTE})
        EXPECT_EQ(at.setting(key), std::optional<std::string>(""));
    EXPECT_FALSE(keychain::imp::load_item(SESSION_ITEM));
    EXPECT_FALSE(keychain::imp::load_item(KEY_ITEM));
    EXPECT_EQ(at.phase(), "signedOut");
    EXPECT_EQ(at.core->backup.inner.lock()->message, "conflict");
    EXPECT_FALSE(at.core->backup.inner.lock()->pending);
    // Any other service error is only its code.
    EXPECT_EQ(server_error(*at.core, ServerError::Offline), "offline");
}

TEST(BackupState, OperationLockHandsOverInOrder) {
    OpLock lock;
    auto first = lock.try_lock();
    ASSERT_TRUE(first);
    EXPECT_FALSE(lock.try_lock());
    std::vector<std::function<void()>> posted;
    bool ran = false;
    // The first argument decides where the waiter runs; here it just collects the task, so the
    // test can look at the lock between hand-over and run.
    lock.lock_async([&](std::function<void()> run) { posted.push_back(std::move(run)); },
                    [&](OpLock::Guard guard) { ran = guard.held(); });
    EXPECT_TRUE(posted.empty());
    first->release();
    ASSERT_EQ(posted.size(), 1U);
    // Handed over: nobody can slip in before the waiter runs.
    EXPECT_FALSE(lock.try_lock());
    // The guard is passed by value and ends with the callback, which is why the lock can be taken
    // again below.
    posted[0]();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(lock.try_lock());
}

// The pages read these texts (web/src/texts/errors.js; "keyUnreadable:" is followed by a name).
TEST(BackupErrors, EachCodeAnswersItsWireText) {
    // Written out by hand: a new error code goes unchecked until it gets a row here.
    const std::pair<BackupError, std::string_view> cases[] = {
        {BackupError::Locked, "locked"},
        {BackupError::Storage, "storage"},
        {BackupError::Keychain, "keychain"},
        {BackupError::Unavailable, "unavailable"},
        {BackupError::RestoreFailed, "restoreFailed"},
        {BackupError::PasswordChangedElsewhere, "passwordChangedElsewhere"},
        {BackupError::BackupExists, "backupExists"},
        {BackupError::NoBackup, "noBackup"},
        {BackupError::KeyUnreadable, "keyUnreadable:"},
    };
    for (const auto& [code, wire] : cases) {
        SCOPED_TRACE(wire);
        EXPECT_EQ(text(code), wire);
        EXPECT_EQ(fail(code).error(), wire);
    }
}

}  // namespace
}  // namespace zentoka::backup

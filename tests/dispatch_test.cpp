// The command layer driven without a window: names, argument decoding, the lock guard and the
// bodies of state, lock, set_setting, vault, codes and next_hotp.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/common.hpp"
#include "commands/dispatch.hpp"
#include "core.hpp"
#include "mock/host.hpp"
#include "mock/vault.hpp"

namespace zentoka {
namespace {

using commands::Reply;
using commands::Request;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// The content type decides how a body is taken: most commands read JSON arguments from it, while
// the image and file commands want bytes and refuse a body marked as JSON.
constexpr std::string_view JSON_TYPE = "application/json";
constexpr std::string_view RAW_TYPE = "application/octet-stream";

// The helpers write rows straight into the store and secrets straight into the core's map, past
// the command layer. That lets a test build states no single command produces, such as an account
// whose key is missing.
class Dispatch : public test::VaultTest {
protected:
    // Sends one request and waits for its one answer (task commands answer from a pool thread).
    Reply send(std::string command, std::string body = "", std::string_view type = JSON_TYPE,
               std::map<std::string, std::string> headers = {}) {
        // The promise is shared with the callback because send may give up after ten seconds while
        // a pool thread still holds the callback; a promise on this stack would be gone by then. A
        // second answer would make set_value throw, so answering twice does not pass unseen.
        auto promise = std::make_shared<std::promise<Reply>>();
        auto answer = promise->get_future();
        Request request{"main", std::move(command), std::string(type), std::move(body), std::move(headers)};
        const bool handled = commands::dispatch(core_, host_, std::move(request), [promise](Reply reply) {
            promise->set_value(std::move(reply));
        });
        EXPECT_TRUE(handled);
        // A text that is not one of the wire errors stands for silence, so a test can tell a
        // command that never answered from one that failed. Without the time limit, a lost answer
        // would hang the whole run.
        if (!handled || answer.wait_for(10s) != std::future_status::ready) return Reply::error("<no answer>");
        return answer.get();
    }

    // The four placeholders are filled in order: id, kind, counter, sort order. Everything else is
    // the same for each row, so rows differ only where a test means them to. The counter is bound
    // as a signed 64-bit value.
    void add_account(std::string_view id, std::string_view kind, std::int64_t counter, int sort_order) {
        auto statement = core_->store.lock()->prepare(
            "INSERT INTO accounts (id, issuer, account_name, kind, algorithm, digits, period, counter, "
            "group_id, favorite, color, note, website, icon, sort_order, created_at, last_used_at, "
            "updated_at) "
            "VALUES (?, 'Shop', 'bob', ?, 'SHA1', 6, 30, ?, NULL, 0, 'blue', '', '', NULL, ?, 100, NULL, "
            "100)");
        ASSERT_TRUE(statement);
        statement->bind(1, id).bind(2, kind).bind(3, counter).bind(4, std::int64_t{sort_order});
        ASSERT_TRUE(statement->run());
    }

    // Puts the secret only into the map in memory, so an account added without this call counts as
    // one without its key. emplace keeps an entry that already exists; replacing a secret takes
    // insert_or_assign.
    void add_secret(const std::string& id) {
        // RFC 4226 Appendix D secret "12345678901234567890".
        core_->secrets.lock()->emplace(id, Secret(std::string_view("12345678901234567890")));
    }

    // Reads the store directly, so it works while the core is locked. The result has two layers,
    // and both must hold a value before the counter can be read; otherwise the expectation fails
    // and 0 is returned, which avoids reading an empty result.
    std::uint64_t counter_of(std::string_view id) {
        auto account = core_->store.lock()->account(id);
        EXPECT_TRUE(account && *account);
        return account && *account ? (*account)->params.counter : 0;
    }
};

// Kept by hand and used by the two tests that follow. A new command has to be added here, and to
// the set of task commands as well if it answers from a pool thread.
const std::vector<std::string> ALL_COMMANDS = {"state",
                                               "unlock",
                                               "lock",
                                               "finish_onboarding",
                                               "set_lock_enabled",
                                               "set_setting",
                                               "vault",
                                               "codes",
                                               "copy_code",
                                               "next_hotp",
                                               "parse_text",
                                               "scan_image",
                                               "scan_screen",
                                               "import_file",
                                               "add_from_draft",
                                               "discard_draft",
                                               "add_manual",
                                               "update_account",
                                               "set_icon",
                                               "clear_icon",
                                               "symbol_icons",
                                               "set_symbol_icon",
                                               "delete_account",
                                               "reorder",
                                               "add_group",
                                               "update_group",
                                               "delete_group",
                                               "reorder_groups",
                                               "reveal_secret",
                                               "delete_everything",
                                               "hide_quick",
                                               "set_quick_shortcut",
                                               "pause_quick_shortcut",
                                               "open_main",
                                               "backup_state",
                                               "backup_sign_in",
                                               "backup_create_password",
                                               "backup_unlock",
                                               "backup_change_password",
                                               "backup_now",
                                               "backup_sign_out",
                                               "backup_delete"};

// What the answer says does not matter here. With "{}" some commands stop at a missing argument
// and others at the lock, and state succeeds; each of these counts as an answer.
TEST_F(Dispatch, ServesEveryCommandAndAnswersOnce) {
    ASSERT_EQ(ALL_COMMANDS.size(), 42U);
    set_lock(true, true);  // guarded commands stop at the guard; nothing prompts or touches data
    for (const auto& name : ALL_COMMANDS) {
        SCOPED_TRACE(name);
        Reply reply = send(name, "{}");
        EXPECT_NE(reply.body, "<no answer>");
    }
}

// Main-thread commands answer before dispatch returns, on the caller's thread; task commands
// answer later from a pool thread.
TEST_F(Dispatch, TaskCommandsRunOffTheCallingThread) {
    // The commands expected to answer from another thread. Names not in this set must answer on
    // the calling thread, so moving a command from one kind to the other means changing this list.
    const std::set<std::string> tasks = {"unlock",
                                         "finish_onboarding",
                                         "set_lock_enabled",
                                         "scan_screen",
                                         "import_file",
                                         "reveal_secret",
                                         "delete_everything",
                                         "backup_sign_in",
                                         "backup_create_password",
                                         "backup_unlock",
                                         "backup_change_password",
                                         "backup_now",
                                         "backup_sign_out",
                                         "backup_delete"};
    set_lock(true, true);
    for (const auto& name : ALL_COMMANDS) {
        SCOPED_TRACE(name);
        // The callback records the thread it runs on, which is what the test compares. send would
        // not do here, because it hands back only the reply.
        auto answered = std::make_shared<std::promise<std::thread::id>>();
        auto answer = answered->get_future();
        ASSERT_TRUE(
            commands::dispatch(core_, host_, Request{"main", name, "application/json", "{}", {}},
                               [answered](Reply) { answered->set_value(std::this_thread::get_id()); }));
        // A wait of zero does not block: it asks whether the answer was there when dispatch
        // returned. Task commands are left out because theirs may or may not be ready at this
        // point.
        if (!tasks.contains(name)) {
            EXPECT_EQ(answer.wait_for(0s), std::future_status::ready);
        }
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
        // Compares two truths, so it fails both ways: when a task command answers on the caller's
        // thread and when a main-thread command answers from the pool.
        EXPECT_EQ(answer.get() == std::this_thread::get_id(), !tasks.contains(name));
    }
}

// Names match exactly, including case and a trailing space. dispatch reports an unknown name by
// returning false and leaves the callback alone, so that its caller can still answer; handle is
// the layer that does so.
TEST_F(Dispatch, UnknownAndWrongCaseNamesAreNotHandled) {
    for (std::string name :
         {"State", "LOCK", "Vault", "next_HOTP", "state ", "", "nope", "plugin:window|hide"}) {
        SCOPED_TRACE(name);
        bool answered = false;
        EXPECT_FALSE(commands::dispatch(core_, host_, Request{"main", name, "application/json", "{}", {}},
                                        [&](Reply) { answered = true; }));
        // If dispatch both returned false and answered, handle would go on to answer the same
        // request a second time.
        EXPECT_FALSE(answered);

        Reply reply;
        commands::handle(core_, host_, Request{"main", name, "application/json", "{}", {}},
                         [&](Reply r) { reply = std::move(r); });
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body, commands::not_found_text(name));
    }
}

TEST_F(Dispatch, UnknownNamesAreEchoedOnlyWhenShortAndReadable) {
    struct Case {
        std::string name;
        std::string body;
    };
    // Sixty-four characters is the longest name repeated in the answer and 65 the first one
    // dropped. The last name is short but holds a byte that is not valid UTF-8, so it is left out
    // as well.
    const Case cases[] = {
        {"nope", "command nope not found"},
        {std::string(64, 'n'), "command " + std::string(64, 'n') + " not found"},
        {std::string(65, 'n'), "command not found"},
        {std::string(1 << 20, 'n'), "command not found"},
        {"st\xffte", "command not found"},
    };
    for (const auto& c : cases) {
        // Cut to 80 characters so that a failure does not print the name of a million characters.
        SCOPED_TRACE(c.name.substr(0, 80));
        Reply reply;
        commands::handle(core_, host_, Request{"main", c.name, "application/json", "{}", {}},
                         [&](Reply r) { reply = std::move(r); });
        EXPECT_EQ(reply.body, c.body);
    }
}

// Every argument is decoded before the lock guard runs: a bad argument wins over "locked".
TEST_F(Dispatch, DecodesArgumentsBeforeTheGuard) {
    struct Case {
        std::string command;
        std::string body;
        std::string key;  // the argument the failure must name
    };
    // The next_hotp rows go through the ways one argument can fail: absent, no body at all, wrong
    // type, wrong case, JSON cut short, and an array instead of an object. Later rows show that
    // the first bad argument is the one named: with id and symbol in order, color is reported.
    const std::vector<Case> cases = {
        {"next_hotp", "{}", "id"},
        {"next_hotp", "", "id"},
        {"next_hotp", R"({"id":7})", "id"},
        {"next_hotp", R"({"ID":"a"})", "id"},
        {"next_hotp", R"({"id":)", "id"},
        {"next_hotp", R"(["a"])", "id"},
        {"next_hotp", R"({"id":"a","id":"b"})", "id"},  // a repeated key is refused, not last-wins
        {"set_setting", R"({"key":"autoLock"})", "value"},
        {"set_setting", R"({"key":null,"value":"60"})", "key"},
        {"update_account", R"({"id":"a","patch":5})", "patch"},
        {"update_account", R"({"patch":{}})", "id"},
        {"reorder", R"({"ids":["a",2]})", "ids"},
        {"add_manual", R"({"input":"x"})", "input"},
        {"add_manual", R"({"input":{"issuer":"a"}})", "input"},       // a member missing
        {"add_from_draft", R"({"choice":{"draftId":5}})", "choice"},  // a member of the wrong type
        {"set_symbol_icon", R"({"id":"a","symbol":"star"})", "color"},
        {"set_quick_shortcut", R"({"shortcut":3})", "shortcut"},
        {"set_lock_enabled", R"({"enabled":"yes"})", "enabled"},  // a task command
        {"backup_unlock", R"({"passwords":"pw"})", "password"},   // a task command
    };
    // Locking first is what makes the order visible. If the guard ran before the decoding, each of
    // these requests would answer "locked".
    set_lock(true, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.body);
        Reply reply = send(c.command, c.body);
        EXPECT_FALSE(reply.ok);
        EXPECT_NE(reply.body, "locked");
        // The key is looked for with its backquotes, so `id` is not found by accident inside a
        // longer word such as draftId.
        EXPECT_NE(reply.body.find("`" + c.key + "`"), std::string::npos) << reply.body;
        EXPECT_NE(reply.body.find(c.command), std::string::npos) << reply.body;
    }

    // The same commands with their arguments in order reach the guard.
    for (auto [command, body] : std::vector<std::pair<std::string, std::string>>{
             {"next_hotp", R"({"id":"a"})"},
             {"set_setting", R"({"key":"autoLock","value":"60"})"},
             {"set_quick_shortcut", "{}"},  // text or null may be absent
             {"set_lock_enabled", R"({"enabled":true})"},
             {"backup_unlock", R"({"password":"pw"})"}}) {
        SCOPED_TRACE(command);
        Reply reply = send(command, body);
        EXPECT_FALSE(reply.ok);
        // Here "locked" is the proof of success: the request got through decoding and was stopped
        // by the next step.
        EXPECT_EQ(reply.body, "locked");
    }
}

// Three commands take bytes in the body instead of JSON arguments. The test starts unlocked, so
// the first part sees the body check itself and not the guard.
TEST_F(Dispatch, RawBodyCommandsRefuseJson) {
    // All three commands get the header, though it matters to set_icon: without it, badRequest
    // could come from the missing account id instead of the JSON body.
    const std::map<std::string, std::string> id_header{{"x-account-id", "a"}};
    for (std::string command : {"scan_image", "import_file", "set_icon"}) {
        SCOPED_TRACE(command);
        Reply reply = send(command, R"({"bytes":[1,2,3]})", JSON_TYPE, id_header);
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.body, "badRequest");
        // Raw bytes get past that check.
        EXPECT_NE(send(command, "\x89PNG", RAW_TYPE, id_header).body, "badRequest");
    }
    // set_icon names its account in a header of visible ASCII.
    for (auto headers : std::vector<std::map<std::string, std::string>>{
             {}, {{"x-account-id", "caf\xC3\xA9"}}, {{"x-account-id", "a\nb"}}}) {
        // No header, a letter outside ASCII and a line break inside the id each give the same
        // badRequest, although the body is raw as required.
        EXPECT_EQ(send("set_icon", "\x89PNG", RAW_TYPE, headers).body, "badRequest");
    }
    // A body that is not even JSON is still not raw bytes.
    EXPECT_EQ(send("scan_image", "{oops", JSON_TYPE).body, "badRequest");
    // While locked the guard answers first.
    set_lock(true, true);
    // For these commands the order is the reverse of that for JSON arguments: the guard comes
    // before the body check, so the request that would answer badRequest when unlocked now answers
    // "locked".
    EXPECT_EQ(send("scan_image", "{}").body, "locked");
}

// Values are matched against a fixed set for each key, not merely parsed: 45 is a number but
// refused, and so are "60.0", " 60" and "01". Keys such as lockEnabled are refused whatever the
// value, as they have commands of their own like set_lock_enabled.
TEST_F(Dispatch, SetSettingTakesOnlyTheAllowedValues) {
    struct Case {
        std::string key;
        std::string value;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"autoLock", "0", true},
        {"autoLock", "60", true},
        {"autoLock", "300", true},
        {"autoLock", "900", true},
        {"autoLock", "3600", true},
        {"autoLock", "45", false},
        {"autoLock", "-60", false},
        {"autoLock", "", false},
        {"autoLock", " 60", false},
        {"autoLock", "60s", false},
        {"autoLock", "18446744073709551616", false},  // 2^64: does not fit
        {"clipboardSeconds", "30", true},
        {"clipboardSeconds", "60", true},
        {"clipboardSeconds", "120", true},
        {"clipboardSeconds", "300", true},
        {"clipboardSeconds", "15", false},
        {"clipboardSeconds", "-30", false},
        {"clipboardSeconds", "60.0", false},
        {"hideCodes", "0", true},
        {"hideCodes", "1", true},
        {"hideCodes", "true", false},
        {"hideCodes", "", false},
        {"hideCodes", "01", false},
        {"lockEnabled", "1", false},
        {"onboardingDone", "1", false},
        {"quickShortcut", "shift+super+Space", false},
        {"AutoLock", "60", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + "=" + c.value);
        core_->lock.lock()->auto_lock_secs = 5;  // a value no allowed write produces
        // Each case starts without the settings of the one before. Otherwise the "3600" stored by
        // an allowed case would still be there when "45" is refused, and the check for no stored
        // value would fail.
        ASSERT_TRUE(core_->store.lock()->exec("DELETE FROM settings WHERE key <> 'defaultGroupsCreated'"));

        Json body{{"key", c.key}, {"value", c.value}};
        Reply reply = send("set_setting", body.dump());
        auto stored = core_->store.lock()->setting(c.key);
        if (c.allowed) {
            EXPECT_TRUE(reply.ok) << reply.body;
            EXPECT_EQ(reply.body, "null");
            // The text is stored just as it was sent; turning it into a number or a boolean is
            // left to the reading side.
            EXPECT_EQ(stored, c.value);
        } else {
            EXPECT_FALSE(reply.ok);
            EXPECT_EQ(reply.body, "badRequest");
            EXPECT_EQ(stored, std::nullopt);
        }
        const auto delay = core_->lock.lock()->auto_lock_secs;
        // An accepted autoLock takes effect in the running lock at once, not just in the store:
        // "300" makes the delay 300. Refused values and the other keys leave the 5 set above, so
        // an accepted clipboardSeconds of "60" must not change it.
        EXPECT_EQ(delay, c.allowed && c.key == "autoLock" ? std::stoull(c.value) : 5U);
    }
}

// The settings go in as text and come back typed: "300" as a number, "1" for hideCodes as true.
TEST_F(Dispatch, StateReportsNewSettingsAndDelay) {
    ASSERT_TRUE(send("set_setting", R"({"key":"autoLock","value":"300"})").ok);
    ASSERT_TRUE(send("set_setting", R"({"key":"hideCodes","value":"1"})").ok);
    ASSERT_TRUE(send("set_setting", R"({"key":"clipboardSeconds","value":"120"})").ok);
    Json state = Json::parse(send("state").body);
    EXPECT_EQ(state["autoLock"], 300);
    EXPECT_EQ(state["hideCodes"], true);
    EXPECT_EQ(state["clipboardSeconds"], 120);

    // A stored value that is not a number reads back as the default.
    ASSERT_TRUE(core_->store.lock()->set_setting("clipboardSeconds", "soon"));
    // The word went straight into the store, since set_setting would have refused it. The answer
    // is 60, the default, and not the 120 that was valid a moment ago.
    EXPECT_EQ(Json::parse(send("state").body)["clipboardSeconds"], 60);
}

// state has no lock guard, and the page depends on that: it has to learn that the vault is locked
// from somewhere.
TEST_F(Dispatch, StateAnswersWhileLocked) {
    ASSERT_TRUE(core_->store.lock()->set_setting("onboardingDone", "1"));
    set_lock(true, true);
    // Set in the lock's own state and not in the settings, so the 900 expected below shows that
    // state reports the delay in force instead of the stored text.
    core_->lock.lock()->auto_lock_secs = 900;

    Reply reply = send("state");
    ASSERT_TRUE(reply.ok) << reply.body;
    Json state = Json::parse(reply.body);
    std::vector<std::string> keys;
    // The order of the keys survives parsing because Json is the ordered kind in this file. With
    // plain nlohmann::json they would come out sorted and the comparison would prove nothing about
    // the answer.
    for (const auto& [key, value] : state.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"onboarded", "locked", "lockEnabled", "canAuthenticate",
                                              "biometry", "autoLock", "clipboardSeconds", "hideCodes",
                                              "shortcutOk", "shortcut", "version"}));
    EXPECT_EQ(state["onboarded"], true);
    EXPECT_EQ(state["locked"], true);
    EXPECT_EQ(state["lockEnabled"], true);
    EXPECT_EQ(state["autoLock"], 900);
    // This test stores neither the clipboard time, the hiding of codes nor the shortcut, so these
    // three lines check the defaults.
    EXPECT_EQ(state["clipboardSeconds"], 60);
    EXPECT_EQ(state["hideCodes"], false);
    EXPECT_EQ(state["shortcut"], "shift+super+Space");
    // The version is spelled out, so raising it means changing this line as well.
    EXPECT_EQ(state["version"], "1.2.6");
}

// The rows go in with b-id first, but its sort order is 1 and that of a-id is 0, so the answer
// must turn them round. Only a-id gets a secret, which gives one row of each kind for missingKey.
TEST_F(Dispatch, VaultMarksAccountsWithoutTheirKey) {
    add_account("b-id", "totp", 0, 1);
    add_account("a-id", "hotp", 3, 0);
    add_secret("a-id");

    Reply reply = send("vault");
    ASSERT_TRUE(reply.ok) << reply.body;
    Json vault = Json::parse(reply.body);
    ASSERT_EQ(vault["accounts"].size(), 2U);
    EXPECT_EQ(vault["accounts"][0]["id"], "a-id");  // vault order: sort order first
    EXPECT_EQ(vault["accounts"][0]["missingKey"], false);
    EXPECT_EQ(vault["accounts"][1]["id"], "b-id");
    EXPECT_EQ(vault["accounts"][1]["missingKey"], true);
    // The test adds no groups; the vault it is given already holds three.
    EXPECT_EQ(vault["groups"].size(), 3U);

    std::vector<std::string> keys;
    for (const auto& [key, value] : vault["accounts"][0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "issuer", "accountName", "params", "groupId", "favorite",
                                              "color", "note", "website", "icon", "sortOrder", "createdAt",
                                              "lastUsedAt", "updatedAt", "missingKey"}));
    EXPECT_EQ(vault["accounts"][0]["params"].dump(),
              R"({"kind":"hotp","algorithm":"SHA1","digits":6,"period":30,"counter":3})");
    EXPECT_TRUE(vault["accounts"][0]["groupId"].is_null());
    EXPECT_TRUE(vault["accounts"][0]["lastUsedAt"].is_null());
    // Looks for a space anywhere in the answer, so it depends on the data having none: "Shop" and
    // "bob" qualify, while a name of two words would fail the check.
    EXPECT_EQ(reply.body.find(' '), std::string::npos);  // compact

    set_lock(true, true);
    EXPECT_EQ(send("vault").body, "locked");
}

TEST_F(Dispatch, LockTwiceSendsOneEvent) {
    // The first argument turns the lock on and the second says whether it is closed now. Here it
    // is on but open, which is the state in which the lock command has work to do.
    set_lock(true, false);
    add_secret("a-id");
    Payload draft{"Shop", "bob", Secret(std::string_view("draft secret")), {}};
    core_->drafts.lock()->emplace("d-id", std::move(draft));

    // Both calls answer alike, but the second finds the core already locked and must not announce
    // it again.
    EXPECT_EQ(send("lock").body, "null");
    EXPECT_EQ(send("lock").body, "null");
    EXPECT_EQ(host_.events(), (std::vector<test::FakeHost::Event>{{"lock-changed", "true", ""}}));
    EXPECT_TRUE(core_->is_locked());
    // Locking has to empty both maps, because a draft holds a secret of its own just as an account
    // does.
    EXPECT_TRUE(core_->secrets.lock()->empty());
    EXPECT_TRUE(core_->drafts.lock()->empty());
}

// The lock is off from the start, and the command still answers null as if it had worked. Were the
// secrets dropped here, no unlocking would follow to bring them back and the codes would vanish.
TEST_F(Dispatch, LockDoesNothingWhileTheLockIsOff) {
    add_secret("a-id");
    EXPECT_EQ(send("lock").body, "null");
    EXPECT_TRUE(host_.events().empty());
    EXPECT_FALSE(core_->is_locked());
    EXPECT_EQ(core_->secrets.lock()->size(), 1U);
}

// The row without a key sits between the other two in sort order, so the test shows that it is
// skipped without ending the list and that the rest keep their order.
TEST_F(Dispatch, CodesLeaveOutAccountsWithoutASecret) {
    add_account("totp-id", "totp", 0, 0);
    add_account("no-key", "totp", 0, 1);
    add_account("hotp-id", "hotp", 0, 2);
    add_secret("totp-id");
    add_secret("hotp-id");

    Reply reply = send("codes");
    ASSERT_TRUE(reply.ok) << reply.body;
    Json codes = Json::parse(reply.body);
    ASSERT_EQ(codes.size(), 2U);
    EXPECT_EQ(codes[0]["id"], "totp-id");
    EXPECT_EQ(codes[0]["period"], 30);
    EXPECT_TRUE(codes[0]["next"].is_string());
    EXPECT_EQ(codes[1]["id"], "hotp-id");
    EXPECT_EQ(codes[1]["code"], "755224");  // RFC 4226 Appendix D, counter 0
    EXPECT_EQ(codes[1]["period"], 0);
    EXPECT_TRUE(codes[1]["next"].is_null());
    EXPECT_TRUE(codes[1]["remainingMs"].is_null());
    // Reading the codes never advances a counter.
    EXPECT_EQ(Json::parse(send("codes").body)[1]["code"], "755224");

    set_lock(true, true);
    EXPECT_EQ(send("codes").body, "locked");
}

// The codes follow every change of the rows and of the secrets, though a second at rest reads
// neither again: a counter advanced, a digest changed straight in the database, an account
// added or removed, a secret replaced.
TEST_F(Dispatch, CodesFollowChangesOfRowsAndSecrets) {
    add_account("hotp-id", "hotp", 0, 0);
    add_secret("hotp-id");
    // Gives the code when there is exactly one row and otherwise the number of rows as text. The
    // two cannot be confused, since a code has six digits and a count such as "2" has one.
    auto only_code = [&] {
        Json codes = Json::parse(send("codes").body);
        return codes.size() == 1 ? codes[0]["code"].get<std::string>() : std::to_string(codes.size());
    };
    // RFC 4226 Appendix D, counters 0, 1 and 2.
    EXPECT_EQ(only_code(), "755224");
    // Asked again with nothing changed in between, so this reading may come from what the first
    // one kept. It also shows that reading leaves the counter at 0.
    EXPECT_EQ(only_code(), "755224");
    ASSERT_TRUE(send("next_hotp", R"({"id":"hotp-id"})").ok);
    EXPECT_EQ(only_code(), "287082");
    // Goes round the commands and writes the row in SQL, so kept rows must be refreshed because
    // the database changed, not because a command said so.
    ASSERT_TRUE(core_->store.lock()->exec("UPDATE accounts SET counter = 2"));
    EXPECT_EQ(only_code(), "359152");
    // Another digest: the key prepared for SHA1 is not used for it.
    ASSERT_TRUE(core_->store.lock()->exec("UPDATE accounts SET algorithm = 'SHA256', counter = 0"));
    EXPECT_EQ(only_code(),
              otp::hotp(Secret(std::string_view("12345678901234567890")).bytes(), 0, 6, Algorithm::Sha256));
    ASSERT_TRUE(core_->store.lock()->exec("UPDATE accounts SET algorithm = 'SHA1'"));
    // Only the secret changes here and the row stays as it is. A check that watched the database
    // alone would miss this and go on showing the old secret's code.
    core_->secrets.lock()->insert_or_assign("hotp-id", Secret(std::string_view("another secret of 20")));
    EXPECT_EQ(only_code(),
              otp::hotp(Secret(std::string_view("another secret of 20")).bytes(), 0, 6, Algorithm::Sha1));
    add_account("second", "hotp", 0, 1);
    add_secret("second");
    EXPECT_EQ(only_code(), "2");
    ASSERT_TRUE(core_->store.lock()->exec("DELETE FROM accounts WHERE id = 'second'"));
    // Six characters mean a code again and not a count, so the deleted row is gone from the answer
    // although its secret is still in the map.
    EXPECT_EQ(only_code().size(), 6U);
}

TEST_F(Dispatch, NextHotpAdvancesOnlyCounterAccounts) {
    constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
    add_account("hotp-id", "hotp", 5, 0);
    add_account("max-id", "hotp", -1, 1);  // the unsigned maximum, stored with the same bits
    add_account("totp-id", "totp", 0, 2);

    struct Case {
        std::string id;
        std::string answer;
        std::uint64_t counter_after;
        bool event;
    };
    // The first account appears twice to show that each call adds one: 5 becomes 6, then 7. The
    // account at the maximum keeps its counter but still answers null and still announces a
    // change. A time-based or unknown account gives an error and no event.
    const std::vector<Case> cases = {
        {"hotp-id", "null", 6, true},        {"hotp-id", "null", 7, true},
        {"max-id", "null", MAX, true},  // stays at the top instead of wrapping
        {"totp-id", "badRequest", 0, false}, {"unknown", "notFound", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Taken anew for each case because the host keeps the events of earlier ones; the test
        // looks at how many were added.
        const auto before = host_.events().size();
        Json body{{"id", c.id}};
        EXPECT_EQ(send("next_hotp", body.dump()).body, c.answer);
        // There is no such row to read, and counter_of would count its absence as a failure.
        if (c.id != "unknown") {
            EXPECT_EQ(counter_of(c.id), c.counter_after);
        }
        // Events of a burst are coalesced: what is owed is sent before counting.
        commands::settle_changes(*core_);
        const auto events = host_.events();
        ASSERT_EQ(events.size(), before + (c.event ? 1 : 0));
        if (c.event) {
            EXPECT_EQ(events.back(), (test::FakeHost::Event{"vault-changed", "null", ""}));
        }
    }

    set_lock(true, true);
    EXPECT_EQ(send("next_hotp", R"({"id":"hotp-id"})").body, "locked");
    // The counter still stands at the 7 left by the second call, so the guard stopped the request
    // before anything was written.
    EXPECT_EQ(counter_of("hotp-id"), 7U);
}

// A request can arrive while there is no core yet. It must get an error and not touch the null
// pointer, and the text names `core` in backquotes, in the same way a bad argument is named.
TEST_F(Dispatch, CommandsNeedCoreBeforeStartUpHandsItOver) {
    Reply reply;
    commands::handle(nullptr, host_, Request{"main", "state", "application/json", "", {}},
                     [&](Reply r) { reply = std::move(r); });
    EXPECT_FALSE(reply.ok);
    EXPECT_NE(reply.body.find("`core`"), std::string::npos) << reply.body;
}

// The pages (web/src/texts/errors.js) and the test host read these texts: each code keeps its
// own, byte for byte.
TEST(CommandErrors, EachCodeAnswersItsWireText) {
    using commands::Error;
    const std::pair<Error, std::string_view> cases[] = {
        {Error::Locked, "locked"},
        {Error::Storage, "storage"},
        {Error::Keychain, "keychain"},
        {Error::BadRequest, "badRequest"},
        {Error::NotFound, "notFound"},
        {Error::MissingKey, "missingKey"},
        {Error::MissingName, "missingName"},
        {Error::InvalidSecret, "invalidSecret"},
        {Error::UnsupportedDigits, "unsupportedDigits"},
        {Error::UnsupportedPeriod, "unsupportedPeriod"},
        {Error::NoQRCode, "noQRCode"},
        {Error::UnreadableImage, "unreadableImage"},
        {Error::TooManyDrafts, "tooManyDrafts"},
        {Error::Unavailable, "unavailable"},
    };
    for (const auto& [code, wire] : cases) {
        SCOPED_TRACE(wire);
        // Both ways of turning a code into text are checked, so a command that returns fail and
        // one that asks for the text directly cannot drift apart.
        EXPECT_EQ(commands::text(code), wire);
        EXPECT_EQ(commands::fail(code).error(), wire);
    }
}

}  // namespace
}  // namespace zentoka

#pragma once
// A Core on a fresh vault in a temporary directory, with every desktop service replaced by
// its double: in-memory pasteboard, scripted authentication, notices sent by the test and a
// clock that moves only when told.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "core.hpp"
#include "keychain.hpp"
#include "mock/host.hpp"
#include "mock/manual_clock.hpp"
#include "mock/release.hpp"
#include "native.hpp"
#include "platform/auth.hpp"
#include "platform/keychain_memory.hpp"
#include "platform/notifications.hpp"
#include "platform/pasteboard.hpp"

namespace zentoka::test {

// A new directory of the test's own, /tmp/zentoka-NAME-XXXXXX, into `dir`.
inline void make_temp_dir(std::string_view name, std::filesystem::path& dir) {
    std::string pattern = "/tmp/zentoka-" + std::string(name) + "-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
}

// A Core on a new vault in `dir` as a first start leaves it (schema, migration, default
// groups), into `core`; `files` is where the Core keeps its own files (`dir` when empty).
inline void open_vault(const std::filesystem::path& dir, std::shared_ptr<Core>& core,
                       const std::filesystem::path& files = {}) {
    auto store = Store::open(dir / "zentoka.sqlite3");
    ASSERT_TRUE(store) << store.error().message;
    ASSERT_TRUE(store->run_schema());
    ASSERT_TRUE(store->migrate());
    ASSERT_TRUE(store->create_default_groups_once());
    core = std::make_shared<Core>(std::move(*store), LockState{}, files.empty() ? dir : files);
}

class VaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        native::install({pasteboard_, auth_, observer_, clock_});
        keychain::use_backend(keychain_);
        ASSERT_NO_FATAL_FAILURE(make_temp_dir("vault", dir_));
        ASSERT_NO_FATAL_FAILURE(open_vault(dir_, core_));
    }
    void TearDown() override {
        release(core_, [this] { host_.run_queued(); });
        std::filesystem::remove_all(dir_);
    }

    // Sends one command as the main window would and waits for its one answer.
    commands::Reply send(std::string command, std::string body = "") {
        // The callback shares ownership of the promise, so a reply that comes after the wait below
        // has given up still has somewhere to go.
        auto promise = std::make_shared<std::promise<commands::Reply>>();
        auto answer = promise->get_future();
        commands::Request request{"main", std::move(command), "application/json", std::move(body), {}};
        const bool handled =
            commands::dispatch(core_, host_, std::move(request),
                               [promise](commands::Reply reply) { promise->set_value(std::move(reply)); });
        EXPECT_TRUE(handled);
        // These ten seconds are real time, not clock_ time. The test's thread is blocked here, so
        // a command that needs clock_ to advance gets no answer unless another thread moves it.
        if (!handled || answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            return commands::Reply::error("<no answer>");
        }
        return answer.get();
    }

    // The events sent since the last mark_events(), with their payloads ("lock-changed:true").
    std::vector<std::string> events() {
        // Reading does not move the mark: with the mark at 3 and 5 events sent, each call returns
        // those at indexes 3 and 4.
        std::vector<std::string> out;
        const auto all = host_.events();
        for (std::size_t i = seen_events_; i < all.size(); ++i)
            out.push_back(all[i].name + ":" + all[i].payload);
        return out;
    }
    void mark_events() { seen_events_ = host_.events().size(); }

    void set_lock(bool enabled, bool locked, std::uint64_t auto_lock_secs = 0) {
        // All three fields change under one hold of the lock.
        auto state = core_->lock.lock();
        state->lock_enabled = enabled;
        state->locked = locked;
        state->auto_lock_secs = auto_lock_secs;
    }

    void set_setting(std::string_view key, std::string_view value) {
        ASSERT_TRUE(core_->store.lock()->set_setting(key, value));
    }

    void add_account(std::string_view id, std::string_view kind) {
        auto statement = core_->store.lock()->prepare(
            "INSERT INTO accounts (id, issuer, account_name, kind, algorithm, digits, period, counter, "
            "group_id, favorite, color, note, website, icon, sort_order, created_at, last_used_at, "
            "updated_at) "
            "VALUES (?, 'Shop', 'bob', ?, 'SHA1', 6, 30, 0, NULL, 0, 'blue', '', '', NULL, 0, 100, NULL, "
            "100)");
        ASSERT_TRUE(statement);
        // Only the id and kind vary; this adds the row alone, so a test that needs the secret also
        // calls keep_secret or add_secret.
        statement->bind(1, id).bind(2, kind);
        ASSERT_TRUE(statement->run());
    }

    // Stores the RFC 4226 secret in the keychain, where unlocking loads it from.
    void keep_secret(std::string_view id) {
        const std::string_view secret = "12345678901234567890";
        ASSERT_TRUE(keychain::imp::save(
            id, std::span(reinterpret_cast<const std::uint8_t*>(secret.data()), secret.size())));
    }

    // Puts the secret straight into the Core's memory, replacing one already under that id, and
    // leaves the keychain untouched.
    void add_secret(const std::string& id) {
        // RFC 4226 Appendix D secret "12345678901234567890".
        core_->secrets.lock()->insert_or_assign(id, Secret(std::string_view("12345678901234567890")));
    }

    std::shared_ptr<platform::pasteboard::MemoryPasteboard> pasteboard_ =
        std::make_shared<platform::pasteboard::MemoryPasteboard>();
    std::shared_ptr<platform::auth::ScriptedAuthenticator> auth_ =
        std::make_shared<platform::auth::ScriptedAuthenticator>();
    std::shared_ptr<platform::notifications::ManualObserver> observer_ =
        std::make_shared<platform::notifications::ManualObserver>();
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
    std::shared_ptr<platform::keychain::MemoryKeychain> keychain_ =
        std::make_shared<platform::keychain::MemoryKeychain>();
    std::filesystem::path dir_;
    std::shared_ptr<Core> core_;
    FakeHost host_;
    std::size_t seen_events_ = 0;
};

}  // namespace zentoka::test

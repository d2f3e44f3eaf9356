/*
 * Checks how readSecret fetches an account's key bytes from the shared keychain, under the group
 * that BundleInfo names. Most tests use MemoryKeychain, which records calls and can be told to
 * fail, so they can check the number of lookups along with the answer. The last one uses the
 * session's Secret Service with a locked collection and skips itself where that cannot be set up.
 * A failure is expected as an empty result.
 */
#include "ZentokaAutoFill/secret_reader.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "doubles/locked_keyring.hpp"
#include "doubles/secret_service_ready.hpp"
#include "platform/keychain.hpp"
#include "platform/keychain_memory.hpp"

using namespace zentoka::autofill_ext;
namespace keychain = zentoka::platform::keychain;

namespace {

constexpr const char* kGroup = "7KQ4MV2XPD.morveltazentokamac";
const BundleInfo kInfo(nlohmann::json{{"ZentokaKeychainGroup", kGroup}});

// Serves both to store items and as the expected query, so each field has to match what readSecret
// asks for, interaction_allowed included.
keychain::Query itemOf(std::string account) {
    keychain::Query q;
    q.service = std::string(kSecretService);
    q.account = std::move(account);
    q.keychain = keychain::Keychain::Shared;
    q.access_group = kGroup;
    q.interaction_allowed = false;  // never the unlock prompt
    return q;
}

}  // namespace

TEST(SecretReader, TheSevenAttributeQuery) {
    // size() counts bytes, not characters: the text has 31 characters, and its dash takes three
    // bytes in UTF-8, which makes 33.
    EXPECT_EQ(kSecretService.size(), 33u);
    const SecretQuery q = secretQuery("0b6c2f7e-4d0e-4a51-9c3f-2d7a1e5b8c90", kGroup);
    EXPECT_EQ(q, (SecretQuery{"genp", "Zentoka (Mac) \xE2\x80\x94 two-factor keys",
                              "0b6c2f7e-4d0e-4a51-9c3f-2d7a1e5b8c90", kGroup, true, true, "one"}));

    // The keychain sees exactly that item: one copy, in the shared keychain, under the group.
    keychain::MemoryKeychain memory;
    (void)readSecret("0b6c2f7e-4d0e-4a51-9c3f-2d7a1e5b8c90", kInfo, memory);
    // The keychain is empty and the answer was discarded; what counts is that a single Copy was
    // made and nothing else.
    EXPECT_EQ(memory.calls(),
              (std::vector<keychain::MemoryKeychain::Call>{
                  {keychain::MemoryKeychain::Op::Copy, itemOf("0b6c2f7e-4d0e-4a51-9c3f-2d7a1e5b8c90")}}));
}

TEST(SecretReader, ReturnsTheStoredBytesExactly) {
    keychain::MemoryKeychain memory;
    // Zero bytes at the start and near the end, a newline and values above 0x7f would be cut or
    // changed if the secret were handled as text.
    const std::vector<std::uint8_t> stored = {0x00, 0xff, 0x10, 0x80, 0x7f, 0x20, 0x3d, 0x0a, 0x00, 0xc3};
    memory.put(itemOf("A"), stored);
    auto secret = readSecret("A", kInfo, memory);
    ASSERT_TRUE(secret.has_value());
    EXPECT_TRUE(std::ranges::equal(secret->bytes(), stored));
}

TEST(SecretReader, AnyFailureIsNoSecret) {
    struct Case {
        const char* name;
        std::function<void(keychain::MemoryKeychain&)> setup;
        BundleInfo info;
        // Expected keychain calls: 0 where no usable group is configured, so the keychain is not
        // even asked, and 1 elsewhere, so a failed lookup is not repeated.
        std::size_t calls;
    };
    const std::vector<std::uint8_t> stored(10, 0x42);
    const Case cases[] = {
        {"missing item", [](auto&) {}, kInfo, 1},
        {"access denied",
         [](auto& m) { m.inject(keychain::MemoryKeychain::Op::Copy, keychain::Status::AuthFailed); }, kInfo,
         1},
        {"keychain unavailable", [](auto& m) { m.set_shared_usable(false); }, kInfo, 1},
        {"only in the login keychain",
         [&stored](auto& m) {
             // Same service and account but no shared keychain or group: readSecret must not fall
             // back to such an item.
             keychain::Query login;
             login.service = std::string(kSecretService);
             login.account = "A";
             m.put(login, stored);
         },
         kInfo, 1},
        {"no keychain group configured", [&stored](auto& m) { m.put(itemOf("A"), stored); }, BundleInfo(), 0},
        {"keychain group not a text", [&stored](auto& m) { m.put(itemOf("A"), stored); },
         BundleInfo(nlohmann::json{{"ZentokaKeychainGroup", true}}), 0},
        {"another group's item", [&stored](auto& m) { m.put(itemOf("A"), stored); },
         BundleInfo(nlohmann::json{{"ZentokaKeychainGroup", "other.group"}}), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new keychain for each case, so recorded calls and injected failures do not carry over.
        keychain::MemoryKeychain memory;
        c.setup(memory);
        EXPECT_FALSE(readSecret("A", c.info, memory).has_value());
        EXPECT_EQ(memory.calls().size(), c.calls);
    }
}

// On the session's real Secret Service: an item in a locked collection reads as missing at
// once, and the service is never asked to unlock (which would show its password prompt and
// hold the panel until someone answers it).
TEST(SecretReader, LockedKeyringReadsAsMissingWithoutAPrompt) {
    if (std::getenv("ZENTOKA_IN_SESSION") == nullptr || !zentoka::test::secretServiceReady()) {
        GTEST_SKIP() << "no Secret Service of a private session (run under scripts/session)";
    }
    zentoka::test::LockedKeyring keyring;
    if (!keyring.ready()) GTEST_SKIP() << "the Secret Service makes no collection without a prompt";
    // A group of the test's own: nothing another test removes by service and group reaches it.
    const std::string group = "zentoka.locked-test." + std::to_string(::getpid());
    const BundleInfo info(nlohmann::json{{"ZentokaKeychainGroup", group}});
    const std::string account = "locked";
    const std::vector<std::uint8_t> stored(10, 0x42);
    // These are the attributes the lookup must match; the read below, done while unlocked, proves
    // that they do, so a later empty result is due to the lock.
    ASSERT_TRUE(keyring.store({{"service", std::string(kSecretService)},
                               {"account", account},
                               {"access-group", group},
                               {"keychain", "shared"}},
                              stored));
    const auto backend = keychain::secret_service();
    ASSERT_TRUE(readSecret(account, info, *backend).has_value());  // readable while unlocked

    ASSERT_TRUE(keyring.lock());
    // Starts before the reader thread, so that no request made by the read goes unnoticed.
    zentoka::test::PromptWatch watch;
    ASSERT_TRUE(watch.watching());
    // On a thread, so a read that waits for a prompt can be released by dismissing it.
    auto answered = std::make_shared<std::promise<bool>>();
    auto result = answered->get_future();
    // Everything is captured by value and the promise is shared, because a detached thread may
    // outlive this test.
    std::thread reader([answered, account, info, backend] {
        answered->set_value(readSecret(account, info, *backend).has_value());
    });
    // After ten seconds any prompt is dismissed, and the read gets ten more to return.
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) watch.dismissAll();
    if (result.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
        reader.join();
        EXPECT_FALSE(result.get());
    } else {
        // Joining could block for ever, and destroying a joinable std::thread would end the
        // program.
        reader.detach();
        ADD_FAILURE() << "the read waited on a prompt";
    }
    // Checked even when the read came back in time, since it might have asked for an unlock on the
    // way.
    EXPECT_EQ(watch.unlockRequests(), 0);
    EXPECT_EQ(watch.promptsShown(), 0);
    EXPECT_TRUE(keyring.isLocked());
}

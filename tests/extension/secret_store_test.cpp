/*
 * Exercises identifier parsing and printing, the mapping of numeric statuses to store errors, and
 * a secret store held in memory and keyed by those identifiers. Two small helpers turn literals
 * into the byte vectors that save takes, and loaded secrets back into strings for comparison. The
 * two constant identifiers serve as keys in the save, load and delete test. Each store test builds
 * its own store, so no entry carries over between them.
 */
#include "ZentokaSecurity/secret_store.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace zentoka::security_ext;

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string text(const zentoka::otp_ext::SecretBytes& s) { return {s.bytes().begin(), s.bytes().end()}; }
// Written in lower case so that the first test can see the output turn upper case. Both literals
// have to parse, since the optional is dereferenced during static initialisation.
const UUID kA = *UUID::parse("0b6c2f7e-4d0e-4a51-9c3f-2d7a1e5b8c90");
const UUID kB = *UUID::parse("5F0E8A7C-1B2D-4E3F-8A9B-0C1D2E3F4A5B");

}  // namespace

TEST(UUID, StandardTextIsUpperCase) {
    EXPECT_EQ(kA.uuidString(), "0B6C2F7E-4D0E-4A51-9C3F-2D7A1E5B8C90");
    EXPECT_EQ(UUID::parse(kB.uuidString()), kB);
    EXPECT_EQ(UUID::parse("0b6c2f7e4d0e4a519c3f2d7a1e5b8c90"), std::nullopt);
    EXPECT_EQ(UUID::parse("0b6c2f7e-4d0e-4a51-9c3f-2d7a1e5b8c9g"), std::nullopt);
    const UUID r = UUID::random();
    // Index 14 opens the third group (8 digits, dash, 4 digits, dash), where a version 4 UUID
    // carries its version digit.
    EXPECT_EQ(r.uuidString()[14], '4');
    EXPECT_NE(r, UUID::random());
}

TEST(SecretStoreError, StatusMapping) {
    struct Case {
        std::int32_t status;
        SecretStoreError error;
    };
    const Case cases[] = {{-25300, SecretStoreError::notFound()},
                          {-25308, SecretStoreError::unavailable()},
                          {-25291, SecretStoreError::unavailable()},
                          {-34018, SecretStoreError::unexpected(-34018)},
                          {-50, SecretStoreError::unexpected(-50)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(SecretStoreError::fromStatus(c.status), c.error);
    }
    EXPECT_EQ(errorCode(SecretStoreError::unexpected(-50)), "unexpected(-50)");
}

TEST(InMemorySecretStore, SaveLoadDelete) {
    InMemorySecretStore store;
    EXPECT_EQ(store.load(kA).error(), SecretStoreError::notFound());
    ASSERT_TRUE(store.save(bytes("first"), kA));
    // Saving under a key already present replaces the bytes, so the count stays at 1.
    ASSERT_TRUE(store.save(bytes("second"), kA));
    EXPECT_EQ(store.count(), 1u);
    EXPECT_EQ(text(*store.load(kA)), "second");
    ASSERT_TRUE(store.save(bytes("b"), kB));
    EXPECT_EQ(store.count(), 2u);
    EXPECT_TRUE(store.deleteSecret(kA));
    EXPECT_TRUE(store.deleteSecret(kA));  // nothing there: still success
    EXPECT_EQ(store.load(kA).error(), SecretStoreError::notFound());
    EXPECT_TRUE(store.deleteAll());
    EXPECT_EQ(store.count(), 0u);
}

TEST(InMemorySecretStore, SharedBetweenThreads) {
    InMemorySecretStore store;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store] {
            for (int i = 0; i < 200; ++i) {
                const UUID id = UUID::random();
                ASSERT_TRUE(store.save(bytes("x"), id));
                ASSERT_TRUE(store.load(id));
            }
        });
    }
    for (auto& t : threads) t.join();
    // 4 threads times 200 saves: a lost insert or a repeated random identifier would lower the
    // count.
    EXPECT_EQ(store.count(), 800u);
}

/*
 * Checks how a keychain-backed secret store saves, loads, deletes and adopts secrets, mostly over
 * an in-memory keychain and once over the session's real Secret Service. In the in-memory tests a
 * device-only store and a synchronised store share one keychain: a test seeds that keychain
 * directly or through a store, acts through a store, then reads the raw items behind it. The raw
 * reads matter because a store's own load falls back to the other kind and would hide which copy
 * exists. The last test has no raw view, so it tells the two copies apart by giving them different
 * values.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "ZentokaSecurity/secret_store.hpp"
#include "doubles/secret_service_ready.hpp"
#include "platform/keychain_memory.hpp"

using namespace zentoka::security_ext;

namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }
std::string text(const zentoka::otp_ext::SecretBytes& s) { return {s.bytes().begin(), s.bytes().end()}; }
// Spelt in lower case, so the upper-case account expected after a save shows that the text is
// normalised, not passed through.
const UUID kA = *UUID::parse("0b6c2f7e-4d0e-4a51-9c3f-2d7a1e5b8c90");
const UUID kB = *UUID::parse("5F0E8A7C-1B2D-4E3F-8A9B-0C1D2E3F4A5B");

}  // namespace

// The keychain store against the in-memory keychain. Synchronised items live beside the
// device-only ones under the access group with ".synchronizable" appended.
namespace {

namespace keychain = zentoka::platform::keychain;
constexpr const char* kService = "Zentoka test store";
constexpr const char* kGroup = "7KQ4MV2XPD.morveltazentokamac";

// Spells out where an item of each kind must live, without asking the store. If the store changed
// its account text or group suffix, peeks through this query would miss and the tests would fail.
keychain::Query item(const UUID& id, bool synchronised) {
    keychain::Query q;
    q.service = kService;
    q.account = id.uuidString();
    q.keychain = keychain::Keychain::Shared;
    q.access_group = std::string(kGroup) + (synchronised ? ".synchronizable" : "");
    q.interaction_allowed = false;  // never the unlock prompt
    return q;
}

// The keychain must stay declared before the stores: members are initialised in declaration order,
// and both stores are handed this pointer.
struct StoreFixture {
    std::shared_ptr<keychain::MemoryKeychain> memory = std::make_shared<keychain::MemoryKeychain>();
    KeychainSecretStore device{kService, SecretProtection::thisDeviceOnly, memory, kGroup};
    KeychainSecretStore synced{kService, SecretProtection::iCloudKeychain, memory, kGroup};

    // Looks at one kind only, with no fallback, so nullopt means that very copy is absent.
    std::optional<std::string> peek(const UUID& id, bool synchronised) const {
        auto bytes = memory->peek(item(id, synchronised));
        if (!bytes) return std::nullopt;
        return std::string(bytes->begin(), bytes->end());
    }
};

}  // namespace

TEST(KeychainSecretStore, SaveAddsThenUpdatesInPlace) {
    StoreFixture f;
    EXPECT_EQ(f.device.service(), kService);
    EXPECT_EQ(f.device.protection(), SecretProtection::thisDeviceOnly);
    ASSERT_TRUE(f.device.save(bytes("one"), kA));
    ASSERT_TRUE(f.device.save(bytes("two"), kA));
    EXPECT_EQ(f.peek(kA, false), "two");
    // A second save that added instead of updating would leave two items here.
    EXPECT_EQ(f.memory->size(), 1u);
    EXPECT_EQ(text(*f.device.load(kA)), "two");
    // The account is the upper-case standard text of the UUID.
    EXPECT_EQ(f.memory->calls().front().query.account, "0B6C2F7E-4D0E-4A51-9C3F-2D7A1E5B8C90");
}

TEST(KeychainSecretStore, LoadFallsBackToTheOtherKind) {
    StoreFixture f;
    f.memory->put(item(kA, true), bytes("synced"));
    EXPECT_EQ(text(*f.device.load(kA)), "synced");
    f.memory->put(item(kB, false), bytes("device"));
    EXPECT_EQ(text(*f.synced.load(kB)), "device");
    // A fresh id has no item of either kind, so the fallback also ends empty and the result is
    // notFound.
    EXPECT_EQ(f.device.load(UUID::random()).error(), SecretStoreError::notFound());
}

TEST(KeychainSecretStore, SynchronisedSaveLeavesNoDeviceCopy) {
    StoreFixture f;
    f.memory->put(item(kA, false), bytes("old"));
    ASSERT_TRUE(f.synced.save(bytes("new"), kA));
    EXPECT_EQ(f.peek(kA, true), "new");
    EXPECT_EQ(f.peek(kA, false), std::nullopt);
}

// A synchronised store deletes both kinds; a device-only store only device-only items, so a
// delete on this machine leaves the copy the user's other machines share.
TEST(KeychainSecretStore, DeleteTouchesOnlyTheStoresKinds) {
    for (bool synced : {false, true}) {
        SCOPED_TRACE(synced ? "synchronised store" : "device-only store");
        StoreFixture f;
        KeychainSecretStore& store = synced ? f.synced : f.device;
        f.memory->put(item(kA, true), bytes("s"));
        f.memory->put(item(kA, false), bytes("d"));
        // kB has no device-only item, so the device-only store finds nothing of its kind to
        // delete, must still succeed, and must leave this copy alone.
        f.memory->put(item(kB, true), bytes("synced only"));
        ASSERT_TRUE(store.deleteSecret(kA));
        ASSERT_TRUE(store.deleteSecret(kB));
        EXPECT_EQ(f.peek(kA, false), std::nullopt);
        EXPECT_EQ(f.peek(kA, true), synced ? std::nullopt : std::optional<std::string>("s"));
        EXPECT_EQ(f.peek(kB, true), synced ? std::nullopt : std::optional<std::string>("synced only"));
        EXPECT_TRUE(store.deleteSecret(UUID::random()));  // no item: still success
    }
}

TEST(KeychainSecretStore, DeleteAllRemovesTheStoresKindsOfTheService) {
    for (bool synced : {false, true}) {
        SCOPED_TRACE(synced ? "synchronised store" : "device-only store");
        StoreFixture f;
        KeychainSecretStore& store = synced ? f.synced : f.device;
        ASSERT_TRUE(f.device.save(bytes("a"), kA));
        ASSERT_TRUE(f.synced.save(bytes("b"), kB));
        // Differs from kA's device item in the service name alone, so its survival shows that
        // deleteAll is bounded by service and not just by group.
        keychain::Query foreign = item(kA, false);
        foreign.service = "Another service";
        f.memory->put(foreign, bytes("kept"));
        ASSERT_TRUE(store.deleteAll());
        EXPECT_EQ(f.peek(kA, false), std::nullopt);
        EXPECT_EQ(f.peek(kB, true), synced ? std::nullopt : std::optional<std::string>("b"));
        EXPECT_TRUE(f.memory->peek(foreign).has_value());
        EXPECT_TRUE(store.deleteAll());  // nothing more of this kind: still success
    }
}

TEST(KeychainSecretStore, AdoptMovesItemsToTheStoresProtection) {
    StoreFixture f;
    const UUID c = UUID::random();
    f.memory->put(item(kA, false), bytes("a"));
    f.memory->put(item(c, false), bytes("c"));
    // The missing id sits between two present ones: c arriving on the other side shows that the
    // walk goes on past the gap.
    ASSERT_TRUE(f.synced.adopt({kA, kB, c}));  // kB has no item: passed over
    EXPECT_EQ(f.peek(kA, true), "a");
    EXPECT_EQ(f.peek(c, true), "c");
    EXPECT_EQ(f.peek(kA, false), std::nullopt);
    EXPECT_EQ(f.peek(c, false), std::nullopt);

    // Back to this device only: a device copy is added and the synchronised one stays, since
    // removing it would remove the secret from the user's other machines.
    ASSERT_TRUE(f.device.adopt({kA, c}));
    EXPECT_EQ(f.peek(kA, false), "a");
    EXPECT_EQ(f.peek(kA, true), "a");
    EXPECT_EQ(f.peek(c, true), "c");
    // Deleting from the device-only store removes the device copy alone.
    ASSERT_TRUE(f.device.deleteSecret(kA));
    EXPECT_EQ(f.peek(kA, false), std::nullopt);
    EXPECT_EQ(f.peek(kA, true), "a");
}

TEST(KeychainSecretStore, FailuresAreMappedAndStopTheWalk) {
    using Op = keychain::MemoryKeychain::Op;
    struct Case {
        const char* name;
        Op op;
        keychain::Status status;
        SecretStoreError error;
    };
    // Two different statuses both become unavailable, while the others keep their number, as
    // AuthFailed does in unexpected(-25293). The update case works because adopt issues an update
    // for kB even though no synchronised kB item exists yet.
    const Case cases[] = {
        {"locked keyring", Op::Copy, keychain::Status::InteractionNotAllowed,
         SecretStoreError::unavailable()},
        {"no keychain", Op::Copy, keychain::Status::NotAvailable, SecretStoreError::unavailable()},
        {"other status", Op::Copy, keychain::Status::AuthFailed, SecretStoreError::unexpected(-25293)},
        {"update refused", Op::Update, keychain::Status::InternalComponent,
         SecretStoreError::unexpected(-26276)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StoreFixture f;
        f.memory->put(item(kA, false), bytes("a"));
        f.memory->put(item(kB, false), bytes("b"));
        // Ties the failure to kB, so kA goes through first and the walk breaks at its second step.
        keychain::MemoryKeychain::Match second;
        second.account = kB.uuidString();
        f.memory->inject(c.op, c.status, second);
        auto adopted = f.synced.adopt({kA, kB});
        ASSERT_FALSE(adopted.has_value());
        EXPECT_EQ(adopted.error(), c.error);
        // Adoption is not rolled back: after an error, earlier ids stay moved and later ones stay
        // where they were.
        EXPECT_EQ(f.peek(kA, true), "a");  // adopted before the failure
        EXPECT_EQ(f.peek(kB, true), std::nullopt);
    }
    StoreFixture f;
    f.memory->inject(Op::Remove, keychain::Status::InteractionNotAllowed);
    // Nothing is stored for kA here, and deleting a missing item normally succeeds, so this shows
    // that a refusal is not mistaken for a missing item.
    EXPECT_EQ(f.device.deleteSecret(kA).error(), SecretStoreError::unavailable());
}

// Once against the Secret Service (inside scripts/session); skipped where none answers.
TEST(KeychainSecretStore, AgainstTheSecretService) {
    // The variable is tested first, so a run outside the session skips at once instead of polling
    // up to ten seconds for the service.
    if (std::getenv("ZENTOKA_IN_SESSION") == nullptr || !zentoka::test::secretServiceReady()) {
        GTEST_SKIP() << "no Secret Service of a private session (run under scripts/session)";
    }
    // The random suffix gives this run a service name of its own, which keeps the deleteAll calls
    // below off other items in the same keyring.
    KeychainSecretStore probe("Zentoka test store " + UUID::random().uuidString(),
                              SecretProtection::thisDeviceOnly);
    const UUID id = UUID::random();
    auto saved = probe.save(bytes("first"), id);
    // The first save doubles as the probe: these two errors skip the test, any other fails it at
    // the assertion below.
    if (!saved && (saved.error().kind == SecretStoreError::Kind::unavailable ||
                   saved.error() == SecretStoreError::unexpected(-34018))) {
        GTEST_SKIP() << "no Secret Service: " << errorCode(saved.error());
    }
    ASSERT_TRUE(saved) << errorCode(saved.error());
    KeychainSecretStore synced(probe.service(), SecretProtection::iCloudKeychain);
    ASSERT_TRUE(probe.save(bytes("second"), id));
    EXPECT_EQ(text(*probe.load(id)), "second");
    ASSERT_TRUE(synced.adopt({id}));
    EXPECT_EQ(text(*synced.load(id)), "second");
    ASSERT_TRUE(probe.adopt({id}));
    EXPECT_EQ(text(*probe.load(id)), "second");
    // The device-only adoption kept the synchronised item.
    ASSERT_TRUE(probe.save(bytes("device"), id));
    // The copies now differ, "device" against "second", so the value loaded tells which one
    // answered.
    EXPECT_EQ(text(*synced.load(id)), "second");
    // A device-only delete leaves the synchronised item; the synchronised delete takes both.
    ASSERT_TRUE(probe.deleteSecret(id));
    // Read through the fallback: had the delete taken both copies, this would be notFound.
    EXPECT_EQ(text(*probe.load(id)), "second");
    ASSERT_TRUE(probe.save(bytes("device"), id));
    ASSERT_TRUE(synced.deleteSecret(id));
    EXPECT_EQ(probe.load(id).error(), SecretStoreError::notFound());
    // deleteAll likewise: the device-only store's leaves the synchronised items.
    const UUID other = UUID::random();
    ASSERT_TRUE(probe.save(bytes("x"), id));
    ASSERT_TRUE(synced.save(bytes("y"), other));
    ASSERT_TRUE(probe.deleteAll());
    EXPECT_EQ(text(*probe.load(other)), "y");
    // Asked through the synchronised store, which also falls back to device items, so notFound
    // means neither kind is left for this id.
    EXPECT_EQ(synced.load(id).error(), SecretStoreError::notFound());
    ASSERT_TRUE(synced.deleteAll());
    EXPECT_EQ(probe.load(other).error(), SecretStoreError::notFound());
}

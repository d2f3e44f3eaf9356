// The keychain on a real Secret Service: binary secrets (NUL bytes included) and the status
// codes of add, update, copy and delete. Runs only inside the private session of
// scripts/session (its own bus and throw-away keyring), never against the user's keyring.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "keychain.hpp"
#include "platform/keychain.hpp"
#include "uuid.hpp"

namespace zentoka {
namespace {

using platform::keychain::Keychain;
using platform::keychain::Query;
using platform::keychain::Status;

std::vector<std::uint8_t> binary(std::string_view s) { return {s.begin(), s.end()}; }

class SecretServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("ZENTOKA_IN_SESSION") == nullptr ||
            std::getenv("DBUS_SESSION_BUS_ADDRESS") == nullptr) {
            GTEST_SKIP() << "no private session bus (run under scripts/session)";
        }
        kc = platform::keychain::secret_service();
        if (kc->copy(shared("probe")).status == Status::MissingEntitlement) {
            GTEST_SKIP() << "no Secret Service answers on this bus";
        }
    }
    // A service name of this run only, so runs never see each other's items.
    Query shared(std::string account) const {
        return {service, std::move(account), Keychain::Shared, "7KQ4MV2XPD.morveltazentokamac", false};
    }
    Query login(std::string account) const {
        return {service, std::move(account), Keychain::Login, {}, false};
    }

    std::string service = "zentoka-test " + uuid::new_v4();
    std::shared_ptr<platform::keychain::Backend> kc;
};

TEST_F(SecretServiceTest, BinaryItemsRoundTripWithMacStatuses) {
    const auto first = binary(std::string("\x00\x01\x00\xff\x7f\x00", 6));
    const auto second = binary(std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x01", 10));
    const Query item = shared("account");

    EXPECT_EQ(kc->copy(item).status, Status::ItemNotFound);
    EXPECT_EQ(kc->update(item, first), Status::ItemNotFound);
    ASSERT_EQ(kc->add(item, first), Status::Success);
    EXPECT_EQ(kc->add(item, second), Status::DuplicateItem);
    auto read = kc->copy(item);
    ASSERT_EQ(read.status, Status::Success);
    EXPECT_EQ(read.bytes, first);

    ASSERT_EQ(kc->update(item, second), Status::Success);
    EXPECT_EQ(kc->copy(item).bytes, second);

    // The login item of the same service and account is a different item.
    EXPECT_EQ(kc->copy(login("account")).status, Status::ItemNotFound);
    ASSERT_EQ(kc->add(login("account"), first), Status::Success);
    EXPECT_EQ(kc->copy(login("account")).bytes, first);
    EXPECT_EQ(kc->copy(item).bytes, second);

    // The old search-list form finds the login item in the default keychain.
    EXPECT_TRUE(kc->has_default_keychain());
    Query legacy = login("account");
    legacy.default_keychain_only = true;
    EXPECT_EQ(kc->copy(legacy).bytes, first);

    EXPECT_EQ(kc->remove(item), Status::Success);
    EXPECT_EQ(kc->remove(item), Status::ItemNotFound);
    EXPECT_EQ(kc->copy(item).status, Status::ItemNotFound);
    EXPECT_EQ(kc->remove(legacy), Status::Success);
    EXPECT_EQ(kc->copy(login("account")).status, Status::ItemNotFound);
}

TEST_F(SecretServiceTest, AccountSecretsThroughTheKeychainModule) {
    keychain::use_backend(kc);
    const std::string id = uuid::new_v4();
    const auto secret = binary(std::string("\x00key\x00with\x00nuls\x00", 15));
    // An earlier installation's login copy moves over on the first read.
    Query old{std::string(keychain::SERVICE), id, Keychain::Login, {}, false};
    ASSERT_EQ(kc->add(old, secret), Status::Success);

    ASSERT_TRUE(keychain::imp::shared_available());
    auto loaded = keychain::imp::load(id);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(std::vector<std::uint8_t>(loaded->bytes().begin(), loaded->bytes().end()), secret);
    EXPECT_EQ(kc->copy(old).status, Status::ItemNotFound);
    EXPECT_EQ(kc->copy(keychain::imp::shared_in(keychain::SERVICE, id)).bytes, secret);

    ASSERT_TRUE(keychain::imp::save(id, binary("replaced")).has_value());
    EXPECT_EQ(keychain::imp::load(id)->view(), "replaced");
    EXPECT_TRUE(keychain::imp::remove(id).has_value());
    EXPECT_TRUE(keychain::imp::remove(id).has_value());
    EXPECT_EQ(keychain::imp::load(id).error(), Status::ItemNotFound);
}

// Every item of a service in one exchange: each with its account and binary secret, the
// login items and other services left out.
TEST_F(SecretServiceTest, EveryAccountOfAServiceInOneRead) {
    const auto first = binary(std::string("\x00one", 4));
    const auto second = binary("two");
    ASSERT_EQ(kc->add(shared("a"), first), Status::Success);
    ASSERT_EQ(kc->add(shared("b"), second), Status::Success);
    ASSERT_EQ(kc->add(login("c"), second), Status::Success);

    auto all = kc->copy_every_account(shared(""));
    ASSERT_EQ(all.status, Status::Success);
    std::map<std::string, std::vector<std::uint8_t>> found(all.items.begin(), all.items.end());
    EXPECT_EQ(found, (std::map<std::string, std::vector<std::uint8_t>>{{"a", first}, {"b", second}}));

    Query elsewhere = shared("");
    elsewhere.service += " other";
    EXPECT_EQ(kc->copy_every_account(elsewhere).status, Status::ItemNotFound);
    for (const auto& account : {"a", "b"}) EXPECT_EQ(kc->remove(shared(account)), Status::Success);
    EXPECT_EQ(kc->remove(login("c")), Status::Success);
}

// A new item added without the look for a duplicate is an item like any other: read back,
// found by the batch read, and deleted.
TEST_F(SecretServiceTest, NewItemAddedWithoutASearch) {
    const auto bytes = binary(std::string("\x00new\xff", 5));
    ASSERT_EQ(kc->add_new(shared("fresh"), bytes), Status::Success);
    EXPECT_EQ(kc->copy(shared("fresh")).bytes, bytes);
    EXPECT_EQ(kc->add(shared("fresh"), bytes), Status::DuplicateItem);
    ASSERT_EQ(kc->add_new(login("fresh"), bytes), Status::Success);
    auto all = kc->copy_every_account(shared(""));
    ASSERT_EQ(all.status, Status::Success);
    ASSERT_EQ(all.items.size(), 1u);
    EXPECT_EQ(all.items[0].first, "fresh");
    EXPECT_EQ(kc->remove(shared("fresh")), Status::Success);
    EXPECT_EQ(kc->remove(login("fresh")), Status::Success);
}

}  // namespace
}  // namespace zentoka

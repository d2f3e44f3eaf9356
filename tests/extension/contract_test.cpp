// The two deliverables agree: what the main program publishes (the account list and the
// account secrets) the extension reads intact, through the same OS layer.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "ZentokaAutoFill/bundle_info.hpp"
#include "ZentokaAutoFill/published_list.hpp"
#include "ZentokaAutoFill/secret_reader.hpp"
#include "ZentokaSecurity/uuid.hpp"
#include "autofill.hpp"
#include "doubles/secret_service_ready.hpp"
#include "keychain.hpp"
#include "platform/keychain_memory.hpp"
#include "platform/paths.hpp"

namespace fs = std::filesystem;
namespace ext = zentoka::autofill_ext;

namespace {

// The information file the extension ships with.
ext::BundleInfo shippedInfo() { return ext::BundleInfo::read(ZENTOKA_EXT_INFO_FILE); }

zentoka::Account account(std::string id, std::string issuer, std::string name, std::string website,
                         zentoka::Kind kind, zentoka::Algorithm algorithm, std::uint32_t digits,
                         std::uint32_t period, bool favorite) {
    zentoka::Account a;
    a.id = std::move(id);
    a.issuer = std::move(issuer);
    a.account_name = std::move(name);
    a.website = std::move(website);
    a.params.kind = kind;
    a.params.algorithm = algorithm;
    a.params.digits = digits;
    a.params.period = period;
    a.favorite = favorite;
    return a;
}

// Main program and extension meet in two places here: a private data directory for the list and
// one in-memory keychain for the secrets. Each test starts with both empty.
class Contract : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = fs::temp_directory_path() / ("zentoka-ext-contract-" + std::to_string(getpid()));
        fs::remove_all(home_);
        fs::create_directories(home_);
        // Has to come before the first group_container call, so that publishing and loading both
        // resolve to this directory.
        setenv("XDG_DATA_HOME", home_.c_str(), 1);
        memory_ = std::make_shared<zentoka::platform::keychain::MemoryKeychain>();
        // The main program's functions take no backend argument and use the one set here. The
        // extension's readSecret is handed the same object explicitly.
        zentoka::keychain::use_backend(memory_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(home_, ec);
    }
    fs::path home_;
    std::shared_ptr<zentoka::platform::keychain::MemoryKeychain> memory_;
};

}  // namespace

// The two sides hold these names separately, one in the information file or its own constants, the
// other in the main program. If one changed alone, the extension would look in another place and
// find nothing.
TEST_F(Contract, InformationFileNamesTheMainProgramsGroups) {
    const auto info = shippedInfo();
    EXPECT_EQ(info.text("ZentokaAppGroup"), std::string(zentoka::autofill::APP_GROUP));
    EXPECT_EQ(info.text("ZentokaKeychainGroup"), std::string(zentoka::keychain::ACCESS_GROUP));
    EXPECT_EQ(ext::kSecretService, zentoka::keychain::SERVICE);
    EXPECT_EQ(ext::kListFileName, zentoka::autofill::FILE_NAME);
}

TEST_F(Contract, PublishedListIsReadIntact) {
    using zentoka::Algorithm;
    using zentoka::Kind;
    // Chosen to strain the trip through the file: quotes, a backslash and control characters that
    // need escaping, text beyond ASCII, empty names, and differing algorithms, digits and periods.
    // The counter-based account is a favourite, so being one must not get it into the list.
    const std::vector<zentoka::Account> accounts = {
        account("0b6c2f7e-4d0e-4a51-9c3f-2d7a1e5b8c90", "Café \"Zürich\"", "a\\b/c\x01\b\t\n\f\r\x1f",
                "https://example.com/login", Kind::Totp, Algorithm::Sha1, 6, 30, false),
        account("1c7d3a8f-5e1f-4b62-8d40-3e8b2f6c9da1", "Counter", "hotp", "example.com", Kind::Hotp,
                Algorithm::Sha1, 6, 30, true),
        account("2d8e4b90-6f20-4c73-9e51-4f9c3a7daeb2", "銀行", "名前 😀", "", Kind::Totp, Algorithm::Sha512,
                8, 86400, true),
        account("3e9f5ca1-7031-4d84-af62-50ad4b8ebfc3", "", "", "bank.example", Kind::Totp, Algorithm::Sha256,
                7, 60, false),
    };
    // The accounts come from a callback, so publishing runs here without a database.
    zentoka::autofill::publish_with(
        [&accounts] { return zentoka::DbResult<std::vector<zentoka::Account>>(accounts); });

    const auto entries = ext::loadEntries(shippedInfo(), [](std::string_view group) {
        return zentoka::platform::paths::group_container(group);
    });
    // Time-based accounts only, favourites first.
    const std::vector<ext::AutoFillEntry> expected = {
        {"2d8e4b90-6f20-4c73-9e51-4f9c3a7daeb2", "銀行", "名前 😀", "", "SHA512", 8, 86400, true},
        {"0b6c2f7e-4d0e-4a51-9c3f-2d7a1e5b8c90", "Café \"Zürich\"", "a\\b/c\x01\b\t\n\f\r\x1f",
         "https://example.com/login", "SHA1", 6, 30, false},
        {"3e9f5ca1-7031-4d84-af62-50ad4b8ebfc3", "", "", "bank.example", "SHA256", 7, 60, false},
    };
    // The favourite 2d8e moves from third place to first, 1c7d is dropped, and the other two keep
    // their order. Websites come through unchanged, whether full address or bare host.
    EXPECT_EQ(entries, expected);
}

TEST_F(Contract, EmptyVaultPublishesAnEmptyList) {
    zentoka::autofill::publish_with([] { return zentoka::DbResult<std::vector<zentoka::Account>>(); });
    const auto container = zentoka::platform::paths::group_container(zentoka::autofill::APP_GROUP);
    ASSERT_TRUE(container.has_value());
    // Checked on its own, so that an empty vault has to write a list without entries and cannot
    // simply skip the write.
    EXPECT_TRUE(fs::exists(*container / ext::kListFileName));
    EXPECT_TRUE(ext::loadEntries(shippedInfo(), [](std::string_view g) {
                    return zentoka::platform::paths::group_container(g);
                }).empty());
}

TEST_F(Contract, SecretSavedByTheMainProgramIsReadByTheExtension) {
    // Zero bytes at the start, in the middle and at the end, along with values above 0x7f, would
    // be cut short or altered if the secret were handled as text on the way.
    const std::vector<std::uint8_t> secret = {0x00, 0x01, 0xff, 0x00, 0x7f, 0x80, 0x10, 0x20, 0x30, 0x00};
    const std::string id = "0b6c2f7e-4d0e-4a51-9c3f-2d7a1e5b8c90";
    ASSERT_TRUE(zentoka::keychain::imp::save(id, secret).has_value());
    auto read = ext::readSecret(id, shippedInfo(), *memory_);
    // Stops the test here when nothing was read, since the next line dereferences the result.
    ASSERT_TRUE(read.has_value());
    EXPECT_TRUE(std::ranges::equal(read->bytes(), secret));

    // Deleted by the main program: gone for the extension too.
    ASSERT_TRUE(zentoka::keychain::imp::remove(id).has_value());
    EXPECT_FALSE(ext::readSecret(id, shippedInfo(), *memory_).has_value());
}

// Repeats the round trip through the real Secret Service, and only in a private session, so the
// user's own keyring is not touched.
TEST_F(Contract, SecretThroughTheSecretService) {
    if (std::getenv("ZENTOKA_IN_SESSION") == nullptr || !zentoka::test::secretServiceReady()) {
        GTEST_SKIP() << "no Secret Service of a private session: run under scripts/session";
    }
    auto service = zentoka::platform::keychain::secret_service();
    // Replaces the in-memory backend from SetUp, so that saving and reading go through the same
    // service.
    zentoka::keychain::use_backend(service);
    const std::vector<std::uint8_t> secret = {0x00, 0x42, 0xff, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    // Items in the service are not tied to the test's directory, so a random id keeps this one
    // apart from others in the session.
    std::string id = zentoka::security_ext::UUID::random().uuidString();
    for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(zentoka::keychain::imp::save(id, secret).has_value());
    auto read = ext::readSecret(id, shippedInfo(), *service);
    // An EXPECT and not an ASSERT, so a failed read still goes on to the removal below and leaves
    // no item behind. The && keeps an empty result from being dereferenced.
    EXPECT_TRUE(read.has_value() && std::ranges::equal(read->bytes(), secret));
    EXPECT_TRUE(zentoka::keychain::imp::remove(id).has_value());
}

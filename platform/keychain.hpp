#pragma once
// Generic-password items in the system keychain, the way both the main program and the
// AutoFill extension see them: add, update, copy and delete by service and account, in the
// shared keychain (under an access group) or the login keychain, answered with the status
// codes of the macOS Security framework. Free of the main program's own types.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zentoka::platform::keychain {

// OSStatus values. Any other value can occur too (the enumeration is open).
enum class Status : std::int32_t {
    Success = 0,
    Param = -50,                     // errSecParam
    UserCanceled = -128,             // errSecUserCanceled
    NotAvailable = -25291,           // errSecNotAvailable: no keychain service answers
    AuthFailed = -25293,             // errSecAuthFailed
    NoSuchKeychain = -25294,         // errSecNoSuchKeychain
    DuplicateItem = -25299,          // errSecDuplicateItem
    ItemNotFound = -25300,           // errSecItemNotFound
    InteractionNotAllowed = -25308,  // errSecInteractionNotAllowed: the keyring stayed locked
    InternalComponent = -26276,      // errSecInternalComponent
    MissingEntitlement = -34018,     // errSecMissingEntitlement: shared keychain not usable
};

// The message of a status, in the wording of the system's own table; never holds item data.
[[nodiscard]] std::string_view status_text(Status status);

enum class Keychain : std::uint8_t {
    // The data-protection keychain shared under an access group (the extension reads it).
    Shared,
    // The user's login keychain.
    Login,
};

// Names one item, or the items a search matches.
struct Query {
    std::string service;
    std::string account;
    Keychain keychain = Keychain::Login;
    // Only for the shared keychain; empty otherwise.
    std::string access_group;
    // Search the user's default keychain only (the old search-list form); login items only.
    bool default_keychain_only = false;
    // Whether the call may ask the user to unlock a locked keychain (the system's prompt).
    // Without it a locked keychain is left locked and its items answer InteractionNotAllowed,
    // at once: for readers that must never prompt, such as the AutoFill panel.
    bool interaction_allowed = true;

    friend bool operator==(const Query&, const Query&) = default;
};

// Item bytes as read. The caller moves them into its own zeroing owner at once.
struct Data {
    Status status = Status::Success;
    std::vector<std::uint8_t> bytes;
};

// Several items as read: each one's account and bytes, moved on at once like Data's.
struct AllData {
    Status status = Status::Success;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> items;
};

// One keychain. Every call may come from any thread.
class Backend {
public:
    virtual ~Backend() = default;

    // SecItemAdd: DuplicateItem when a matching item exists already.
    [[nodiscard]] virtual Status add(const Query& query, std::span<const std::uint8_t> bytes) = 0;
    // SecItemAdd of an item that cannot exist yet (its account is a fresh random id): the
    // look for a duplicate that add makes first is left out where the keychain allows it.
    // Answers as add does. A backend without its own form adds.
    [[nodiscard]] virtual Status add_new(const Query& query, std::span<const std::uint8_t> bytes);
    // SecItemUpdate of the data of every matching item: ItemNotFound when there is none.
    [[nodiscard]] virtual Status update(const Query& query, std::span<const std::uint8_t> bytes) = 0;
    // SecItemCopyMatching with return data and one result.
    [[nodiscard]] virtual Data copy(const Query& query) = 0;
    // SecItemDelete of every matching item: ItemNotFound when there is none.
    [[nodiscard]] virtual Status remove(const Query& query) = 0;
    // SecItemDelete without an account: every item of the query's service in its keychain (and
    // access group), whatever its account; ItemNotFound when there is none. The query's account
    // is not looked at. A backend without it answers Param.
    [[nodiscard]] virtual Status remove_every_account(const Query& query);
    // Every item of the query's service in its keychain (and access group), whatever its
    // account, with its data, in one exchange: what SecItemCopyMatching with an unlimited
    // match gives. The query's account is not looked at. A backend without it answers Param.
    [[nodiscard]] virtual AllData copy_every_account(const Query& query);
    // SecKeychainCopyDefault: whether the user's default keychain can be obtained.
    [[nodiscard]] virtual bool has_default_keychain() = 0;
};

// The Secret Service (gnome-keyring and the like) through libsecret. Items are stored in the
// default collection with the attributes service, account, access-group and keychain
// ("shared" or "login"); the shared keychain answers MissingEntitlement whenever no Secret
// Service answers.
[[nodiscard]] std::shared_ptr<Backend> secret_service();

}  // namespace zentoka::platform::keychain

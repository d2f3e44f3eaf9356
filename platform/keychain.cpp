/*
 * Supplies the fallback behaviour a Backend inherits when it does not override the optional
 * operations, and turns status codes into messages. Adding a fresh item falls back to the
 * backend's own add, so its duplicate check still applies, while the two whole-service operations
 * refuse with Param and touch nothing.
 */
#include "platform/keychain.hpp"

#include <array>
#include <utility>

namespace zentoka::platform::keychain {

Status Backend::add_new(const Query& query, std::span<const std::uint8_t> bytes) { return add(query, bytes); }

Status Backend::remove_every_account(const Query&) { return Status::Param; }

AllData Backend::copy_every_account(const Query&) { return {Status::Param, {}}; }

std::string_view status_text(Status status) {
    static constexpr std::array<std::pair<Status, std::string_view>, 11> TEXTS = {{
        {Status::Success, "No error."},
        {Status::Param, "One or more parameters passed to a function were not valid."},
        {Status::UserCanceled, "User canceled the operation."},
        {Status::NotAvailable, "No keychain is available. You may need to restart your computer."},
        {Status::AuthFailed, "The user name or passphrase you entered is not correct."},
        {Status::NoSuchKeychain, "The specified keychain could not be found."},
        {Status::DuplicateItem, "The specified item already exists in the keychain."},
        {Status::ItemNotFound, "The specified item could not be found in the keychain."},
        {Status::InteractionNotAllowed, "User interaction is not allowed."},
        {Status::InternalComponent, "An internal component failed."},
        {Status::MissingEntitlement, "A required entitlement isn't present."},
    }};
    // Status is an open enumeration, so a value outside the table is legal and falls through to
    // the general text. The views returned point at string literals and stay valid.
    for (const auto& [code, text] : TEXTS) {
        if (code == status) return text;
    }
    return "An unknown keychain error occurred.";
}

}  // namespace zentoka::platform::keychain

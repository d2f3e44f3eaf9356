#pragma once
// The codes the command layer answers itself, and the one table of their texts as the pages
// and the test host read them. A body answers a code through `fail`, never by spelling it.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zentoka::commands {

enum class Error : std::uint8_t {
    Locked,             // "locked": the app is locked
    Storage,            // "storage": a database statement failed
    Keychain,           // "keychain": writing or deleting a keychain item failed
    BadRequest,         // "badRequest": the command rejects the request itself
    NotFound,           // "notFound": no account, or no held draft, has the id
    MissingKey,         // "missingKey": the account's secret is not in the secrets cache
    MissingName,        // "missingName": a required name is blank
    InvalidSecret,      // "invalidSecret": a typed-in secret is not base32 of 10 bytes or more
    UnsupportedDigits,  // "unsupportedDigits": digits outside 6 to 8
    UnsupportedPeriod,  // "unsupportedPeriod": a time step outside 1 to 86400 seconds
    NoQRCode,           // "noQRCode": nothing readable in the picture or on the screens
    UnreadableImage,    // "unreadableImage": the bytes are no picture we read
    TooManyDrafts,      // "tooManyDrafts": holding a scan's drafts would pass the limit
    Unavailable,        // "unavailable": a task started after the core stopped
};

// The wire text of a code.
[[nodiscard]] std::string_view text(Error error);

// The failure of an answer (or of any step whose failure is a wire text) with that code.
[[nodiscard]] std::unexpected<std::string> fail(Error error);

}  // namespace zentoka::commands

/*
 * Maps each command-layer code to its wire text and wraps that text as the failure side of an
 * answer. fail() takes its string from text(), so a code is spelled in one place.
 */
#include "commands/error.hpp"

namespace zentoka::commands {

// There is no default label, so a compiler that warns about unhandled enumerators can point at a
// code added without a text.
std::string_view text(Error error) {
    switch (error) {
        case Error::Locked:
            return "locked";
        case Error::Storage:
            return "storage";
        case Error::Keychain:
            return "keychain";
        case Error::BadRequest:
            return "badRequest";
        case Error::NotFound:
            return "notFound";
        case Error::MissingKey:
            return "missingKey";
        case Error::MissingName:
            return "missingName";
        case Error::InvalidSecret:
            return "invalidSecret";
        case Error::UnsupportedDigits:
            return "unsupportedDigits";
        case Error::UnsupportedPeriod:
            return "unsupportedPeriod";
        case Error::NoQRCode:
            return "noQRCode";
        case Error::UnreadableImage:
            return "unreadableImage";
        case Error::TooManyDrafts:
            return "tooManyDrafts";
        case Error::Unavailable:
            return "unavailable";
    }
    // Only a value cast from outside the enumeration gets here.
    return "badRequest";
}

// Copies the text into an owned string; the result converts to an std::expected of whatever value
// type the caller returns.
std::unexpected<std::string> fail(Error error) { return std::unexpected(std::string(text(error))); }

}  // namespace zentoka::commands

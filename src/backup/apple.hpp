#pragma once
// Sign in with Apple: nonce and state, the authorisation request, the callback, and the web
// authentication session that shows Apple's sign-in page.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "host.hpp"

namespace zentoka {

// The web authentication session: shows a sign-in page in a window of its own and hands back
// the first address of the callback scheme it is sent to, or an error.
class WebAuthSession {
public:
    // The session's own "the user closed the sheet" code.
    static constexpr int CANCELLED_LOGIN = 1;

    virtual ~WebAuthSession() = default;
    // False when this system offers no such session.
    [[nodiscard]] virtual bool available() const = 0;
    // Main thread only. Calls `done` at most once: with the callback address, or with an
    // error code. Answers false when the session could not be started (then `done` is not
    // called by the session).
    virtual bool start(
        const std::string& address, const std::string& callback_scheme,
        std::function<void(std::optional<std::string> callback, std::optional<int> error)> done) = 0;
};

namespace backup {

// Makes the web sign-in session for one sign-in (the program's GTK window, a scripted double).
// Called on the main thread only; the session is also released there.
using WebAuthFactory = std::function<std::unique_ptr<WebAuthSession>()>;

struct AppleCredential {
    std::string identity_token;
    std::optional<std::string> authorization_code;
};

enum class AppleError : std::uint8_t { Cancelled, Unavailable, Failed };
[[nodiscard]] std::string_view text(AppleError error);

inline constexpr std::string_view APPLE_CLIENT_ID = "morveltazentokamac.signin";
inline constexpr std::string_view APPLE_CALLBACK_SCHEME = "morveltazentokamac-signin";
inline constexpr std::string_view APPLE_AUTHORIZE = "https://appleid.apple.com/auth/authorize";

namespace apple {

// URL-component encoding: letters, digits and "-._~" stay, every other byte is %XX.
[[nodiscard]] std::string encode(std::string_view text);
// Lower-case hexadecimal.
[[nodiscard]] std::string hex(std::span<const std::uint8_t> bytes);
// Lower-case hexadecimal SHA-256 of the text.
[[nodiscard]] std::string sha256_hex(std::string_view text);
// The authorisation address for one sign-in.
[[nodiscard]] std::string authorization_address(std::string_view redirect_uri, std::string_view state,
                                                std::string_view hashed_nonce);
// Reads the session's outcome: the callback address or the error code.
[[nodiscard]] std::expected<AppleCredential, AppleError> read_outcome(
    const std::optional<std::string>& callback, std::optional<int> error, std::string_view expected_state);
// Makes, starts and ends the session on the main thread (its window and web view must never
// be touched elsewhere) and waits on this thread, never the main one, for its one answer.
[[nodiscard]] std::expected<AppleCredential, AppleError> sign_in(Host& host, WebAuthFactory make,
                                                                 const std::string& address,
                                                                 const std::string& expected_state);

}  // namespace apple

// The whole flow: the credential and the raw nonce, or an error code text ("appleCancelled",
// "appleUnavailable", "appleFailed", "cryptoFailed"). Blocks with no time limit while the
// sign-in window is open; run it on the blocking pool.
[[nodiscard]] std::expected<std::pair<AppleCredential, std::string>, std::string> apple_sign_in(
    Host& host, WebAuthFactory make, std::string_view service_base);

}  // namespace backup
}  // namespace zentoka

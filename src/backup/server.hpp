#pragma once
// The backup service client: one blocking request function and the exchanges built on it.
// Every call blocks its thread for up to a minute, so callers run it on the blocking pool.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "backup/crypto.hpp"
#include "secret.hpp"

namespace zentoka::backup {

enum class ServerError : std::uint8_t {
    SignInRejected,
    SignedOut,
    Conflict,
    TooLarge,
    RateLimited,
    Unavailable,
    Offline,
};

// The backup the service holds.
struct Stored {
    std::int64_t revision = 0;
    std::string updated_at;  // the service's own text, kept verbatim
    Envelope envelope;
};

namespace server {

[[nodiscard]] std::string_view code(ServerError error);

// The service's HTTPS origin, without a trailing "/".
inline constexpr std::string_view BASE_ADDRESS = "https://backup.zentoka.app";
// Replies larger than this are not the service's: they are refused instead of buffered.
inline constexpr std::size_t MAX_REPLY_BYTES = 16 * 1024 * 1024;

// Where and how requests go. The program uses the built-in service; tests point it at a
// local mock (plain HTTP is allowed only when asked for).
struct Client {
    std::string base = std::string(BASE_ADDRESS);
    bool allow_plain_http = false;
    // Longest silence while a request is under way.
    std::chrono::milliseconds request_timeout{30'000};
    // Longest wait for the whole answer.
    std::chrono::milliseconds answer_limit{60'000};
};

struct Response {
    std::uint16_t status = 0;
    std::string body;
};

[[nodiscard]] std::expected<Response, ServerError> send(const Client& client, std::string_view method,
                                                        std::string_view path,
                                                        std::optional<std::string_view> token,
                                                        std::optional<std::string_view> body);

namespace sign_in {
struct Body {
    std::string identity_token;
    std::string nonce;
    std::optional<std::string> authorization_code;
};
[[nodiscard]] std::string write(const Body& body);
}  // namespace sign_in

// The session token.
[[nodiscard]] std::expected<Secret, ServerError> sign_in_exchange(const Client& client,
                                                                  const sign_in::Body& body);
// nullopt: the service holds no backup.
[[nodiscard]] std::expected<std::optional<Stored>, ServerError> fetch(const Client& client,
                                                                      std::string_view token);
[[nodiscard]] std::string upload_body(const Envelope& envelope, std::optional<std::int64_t> base_revision);
[[nodiscard]] std::expected<Stored, ServerError> upload(const Client& client, std::string_view token,
                                                        const Envelope& envelope,
                                                        std::optional<std::int64_t> base_revision);
[[nodiscard]] std::expected<void, ServerError> delete_account(
    const Client& client, std::string_view token, std::optional<std::string_view> authorization_code);
// Never fails: whatever happens, the caller goes on as signed out.
void sign_out(const Client& client, std::string_view token);

// Reads a `Stored` reply; nullopt when it is not one.
[[nodiscard]] std::optional<Stored> read_stored(std::string_view text);

}  // namespace server
}  // namespace zentoka::backup

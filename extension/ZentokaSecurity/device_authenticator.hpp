#pragma once
// Proof that the person at the computer is its owner, before a code leaves the vault.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zentoka::security_ext {

enum class BiometryKind : std::uint8_t { faceID, touchID, opticID, none };

// The device-owner policies of the system's authentication service.
enum class Policy : std::int64_t {
    deviceOwnerAuthenticationWithBiometrics = 1,
    deviceOwnerAuthentication = 2,  // biometrics or the login password
};

// The error domain whose codes the authenticator maps; errors of any other domain are failures.
inline constexpr std::string_view kLAErrorDomain = "com.apple.LocalAuthentication";

struct AuthenticationError {
    std::string domain;
    std::int64_t code = 0;
};

// One authentication context of the system, used for one operation and then dropped, so no
// earlier success is ever reused.
class AuthenticationContext {
public:
    virtual ~AuthenticationContext() = default;

    // Whether the policy can be evaluated now; also makes the context learn its biometry.
    [[nodiscard]] virtual bool canEvaluatePolicy(Policy policy) = 0;
    // 0 none, 1 Touch ID, 2 Face ID, 4 Optic ID; anything else is unknown hardware.
    [[nodiscard]] virtual std::int64_t biometryType() = 0;
    // None: the system's own fallback button.
    virtual void setLocalizedFallbackTitle(std::optional<std::string> title) = 0;
    // Shows the system prompt with the reason; the reply comes once, on the main thread, with
    // success or without it, and with an error or without one.
    virtual void evaluatePolicy(
        Policy policy, const std::string& reason,
        std::function<void(bool success, std::optional<AuthenticationError> error)> reply) = 0;
};

using ContextFactory = std::function<std::unique_ptr<AuthenticationContext>()>;

class DeviceAuthenticator {
public:
    enum class Failure : std::uint8_t { cancelled, notAvailable, failed };
    using Completion = std::function<void(std::expected<void, Failure>)>;

    // Contexts of the system's authentication service.
    DeviceAuthenticator();
    explicit DeviceAuthenticator(ContextFactory contexts) : contexts_(std::move(contexts)) {}

    [[nodiscard]] BiometryKind biometry() const;
    [[nodiscard]] bool isAvailable() const;
    // Does not block: `done` runs once when the prompt ends (at once, without a prompt, when
    // the policy cannot be evaluated).
    void authenticate(const std::string& reason, Completion done) const;

    // The mapping of a reply to the one failure it stands for; none for success.
    [[nodiscard]] static std::optional<Failure> failureOf(bool success,
                                                          const std::optional<AuthenticationError>& error);

private:
    ContextFactory contexts_;
};

[[nodiscard]] std::string_view errorCode(DeviceAuthenticator::Failure failure);

}  // namespace zentoka::security_ext

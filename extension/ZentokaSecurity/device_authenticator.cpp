/*
 * Checks that the device's owner is present, and reports the kind of biometry, with a context
 * taken from the factory for each call. Authentication passes through a policy check, the system's
 * prompt and a mapping of the reply to success or one of three failures. The numeric error codes
 * go no further than that mapping; callers see the failure, which also has a fixed text name.
 */
#include "device_authenticator.hpp"

namespace zentoka::security_ext {

std::string_view errorCode(DeviceAuthenticator::Failure failure) {
    switch (failure) {
        case DeviceAuthenticator::Failure::cancelled:
            return "cancelled";
        case DeviceAuthenticator::Failure::notAvailable:
            return "notAvailable";
        case DeviceAuthenticator::Failure::failed:
            return "failed";
    }
    // Reached only by a value outside the enum.
    return "failed";
}

BiometryKind DeviceAuthenticator::biometry() const {
    auto context = contexts_();
    // Only asked so the context fills in its biometry type.
    (void)context->canEvaluatePolicy(Policy::deviceOwnerAuthenticationWithBiometrics);
    switch (context->biometryType()) {
        case 1:
            return BiometryKind::touchID;
        case 2:
            return BiometryKind::faceID;
        case 4:
            return BiometryKind::opticID;
        // Both 0 and an unknown number, such as 3, count as no biometry.
        default:
            return BiometryKind::none;
    }
}

bool DeviceAuthenticator::isAvailable() const {
    return contexts_()->canEvaluatePolicy(Policy::deviceOwnerAuthentication);
}

std::optional<DeviceAuthenticator::Failure> DeviceAuthenticator::failureOf(
    bool success, const std::optional<AuthenticationError>& error) {
    if (success) return std::nullopt;
    // A code has meaning only within its domain: -2 from another domain is a failure, not a
    // cancel.
    if (!error || error->domain != kLAErrorDomain) return Failure::failed;
    switch (error->code) {
        case -2:  // user cancel
        case -3:  // user fallback
        case -4:  // system cancel
        case -9:  // app cancel
            return Failure::cancelled;
        case -5:  // passcode not set
        case -6:  // biometry not available
        case -7:  // biometry not enrolled
            return Failure::notAvailable;
        default:
            return Failure::failed;
    }
}

void DeviceAuthenticator::authenticate(const std::string& reason, Completion done) const {
    std::shared_ptr<AuthenticationContext> context = contexts_();
    context->setLocalizedFallbackTitle(std::nullopt);
    // Here the completion runs before this method returns, so a caller must be ready for it during
    // the call.
    if (!context->canEvaluatePolicy(Policy::deviceOwnerAuthentication)) {
        done(std::unexpected(Failure::notAvailable));
        return;
    }
    // The reply keeps the context alive until the prompt has ended.
    context->evaluatePolicy(
        Policy::deviceOwnerAuthentication, reason,
        [context, done = std::move(done)](bool success, std::optional<AuthenticationError> error) {
            if (auto failure = failureOf(success, error)) {
                done(std::unexpected(*failure));
            } else {
                done({});
            }
        });
}

}  // namespace zentoka::security_ext

// The system's authentication contexts: the device-owner check of the platform (polkit, the
// user's own password) in the shape of one context per operation.

#include <glib.h>

#include <memory>
#include <thread>

#include "device_authenticator.hpp"
#include "platform/auth.hpp"
#include "platform/handoff.hpp"

namespace zentoka::security_ext {
namespace {

namespace auth = platform::auth;

// The reply codes that stand for the platform's outcomes.
constexpr std::int64_t kAuthenticationFailed = -1;
constexpr std::int64_t kUserCancel = -2;
constexpr std::int64_t kPasscodeNotSet = -5;

class PlatformContext final : public AuthenticationContext {
public:
    explicit PlatformContext(std::shared_ptr<auth::Authenticator> authenticator)
        : authenticator_(std::move(authenticator)) {}

    bool canEvaluatePolicy(Policy policy) override {
        // There is no biometric hardware here; only the password policy asks the authority.
        if (policy == Policy::deviceOwnerAuthenticationWithBiometrics) return false;
        return authenticator_->can_authenticate();
    }

    std::int64_t biometryType() override { return authenticator_->biometry() == "touchId" ? 1 : 0; }

    void setLocalizedFallbackTitle(std::optional<std::string>) override {}

    void evaluatePolicy(Policy, const std::string& reason,
                        std::function<void(bool, std::optional<AuthenticationError>)> reply) override {
        // The prompt blocks its thread for as long as it is up; the reply goes back to the
        // main loop, where the caller lives.
        std::thread([authenticator = authenticator_, reason, reply = std::move(reply)]() mutable {
            const auth::Outcome outcome = authenticator->authenticate(reason);
            struct Delivery {
                std::function<void(bool, std::optional<AuthenticationError>)> reply;
                auth::Outcome outcome;
            };
            auto* delivery = new Delivery{std::move(reply), outcome};
            handoff::posted(delivery);
            g_main_context_invoke_full(
                nullptr, G_PRIORITY_DEFAULT,
                [](gpointer p) -> gboolean {
                    handoff::received(p);
                    auto* d = static_cast<Delivery*>(p);
                    const std::string domain(kLAErrorDomain);
                    switch (d->outcome) {
                        case auth::Outcome::Success:
                            d->reply(true, std::nullopt);
                            break;
                        case auth::Outcome::Cancelled:
                            d->reply(false, AuthenticationError{domain, kUserCancel});
                            break;
                        case auth::Outcome::NotAvailable:
                            d->reply(false, AuthenticationError{domain, kPasscodeNotSet});
                            break;
                        case auth::Outcome::Failed:
                            d->reply(false, AuthenticationError{domain, kAuthenticationFailed});
                            break;
                    }
                    return G_SOURCE_REMOVE;
                },
                delivery, [](gpointer p) { delete static_cast<Delivery*>(p); });
        }).detach();
    }

private:
    std::shared_ptr<auth::Authenticator> authenticator_;
};

}  // namespace

DeviceAuthenticator::DeviceAuthenticator()
    : contexts_([] {
          // Never destroyed: a prompt may still be up on its thread while the process ends.
          static auto* system = new std::shared_ptr<auth::Authenticator>(auth::polkit());
          return std::make_unique<PlatformContext>(*system);
      }) {}

}  // namespace zentoka::security_ext

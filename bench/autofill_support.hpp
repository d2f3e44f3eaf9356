#pragma once
// What the AutoFill panel's benches share: a device-owner check that answers yes at once.

#include <functional>
#include <optional>
#include <string>

#include "ZentokaSecurity/device_authenticator.hpp"

namespace zentoka::bench {

class Yes final : public security_ext::AuthenticationContext {
public:
    bool canEvaluatePolicy(security_ext::Policy) override { return true; }
    std::int64_t biometryType() override { return 0; }
    void setLocalizedFallbackTitle(std::optional<std::string>) override {}
    void evaluatePolicy(
        security_ext::Policy, const std::string&,
        std::function<void(bool, std::optional<security_ext::AuthenticationError>)> reply) override {
        reply(true, std::nullopt);
    }
};

}  // namespace zentoka::bench

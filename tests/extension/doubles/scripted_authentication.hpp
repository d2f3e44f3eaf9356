#pragma once
// Authentication contexts whose answers a test scripts: availability, biometry, and the reply
// of each prompt, given at once or held until the test releases it.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ZentokaSecurity/device_authenticator.hpp"

namespace zentoka::test {

struct AuthenticationScript {
    struct Reply {
        bool success = true;
        std::optional<security_ext::AuthenticationError> error;
    };
    static Reply succeed() { return {true, std::nullopt}; }
    static Reply fail(std::int64_t code) {
        return {false, security_ext::AuthenticationError{std::string(security_ext::kLAErrorDomain), code}};
    }

    bool canEvaluate = true;
    std::int64_t biometryType = 0;
    // Answers of the coming prompts in order; success once they run out.
    std::deque<Reply> replies;
    // When set, prompts wait for release() instead of answering at once.
    bool holdReplies = false;

    // What happened.
    int contextsMade = 0;
    int prompts = 0;
    std::vector<std::string> reasons;
    std::vector<std::optional<std::string>> fallbackTitles;

    // Answers the oldest held prompt; false when none is waiting.
    bool release() {
        if (held.empty()) return false;
        auto next = std::move(held.front());
        held.pop_front();
        next();
        return true;
    }
    [[nodiscard]] std::size_t waiting() const { return held.size(); }

    std::deque<std::function<void()>> held;
};

class ScriptedContext final : public security_ext::AuthenticationContext {
public:
    explicit ScriptedContext(std::shared_ptr<AuthenticationScript> script) : script_(std::move(script)) {
        ++script_->contextsMade;
    }
    bool canEvaluatePolicy(security_ext::Policy) override { return script_->canEvaluate; }
    std::int64_t biometryType() override { return script_->biometryType; }
    void setLocalizedFallbackTitle(std::optional<std::string> title) override {
        script_->fallbackTitles.push_back(std::move(title));
    }
    void evaluatePolicy(
        security_ext::Policy, const std::string& reason,
        std::function<void(bool, std::optional<security_ext::AuthenticationError>)> reply) override {
        ++script_->prompts;
        script_->reasons.push_back(reason);
        AuthenticationScript::Reply answer = AuthenticationScript::succeed();
        if (!script_->replies.empty()) {
            answer = script_->replies.front();
            script_->replies.pop_front();
        }
        auto deliver = [reply = std::move(reply), answer] { reply(answer.success, answer.error); };
        if (script_->holdReplies) {
            script_->held.push_back(std::move(deliver));
        } else {
            deliver();
        }
    }

private:
    std::shared_ptr<AuthenticationScript> script_;
};

inline security_ext::ContextFactory scriptedContexts(std::shared_ptr<AuthenticationScript> script) {
    return [script] { return std::make_unique<ScriptedContext>(script); };
}

}  // namespace zentoka::test

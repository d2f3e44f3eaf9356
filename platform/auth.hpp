#pragma once
// Device-owner authentication: asking the person at the machine to prove they are its user
// (the login password through the desktop's polkit agent). Used by the main program's lock
// and by the AutoFill extension; free of either program's own types.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/polkit_agent.hpp"

namespace zentoka::platform::auth {

// The polkit action whose "auth_self" rule asks for the user's own password every time.
inline constexpr std::string_view UNLOCK_ACTION = "org.zentoka.unlock";

enum class Outcome {
    Success,
    // No authority answers, or our action is not installed: nothing can be asked.
    NotAvailable,
    // The user dismissed the prompt, or it was cancelled.
    Cancelled,
    // Wrong password, no agent to ask, or any other failure of the check or the prompt.
    Failed,
};

class Authenticator {
public:
    virtual ~Authenticator() = default;

    // Whether a prompt can be shown at all. Blocking (asks the authority); not on the main thread.
    [[nodiscard]] virtual bool can_authenticate() = 0;
    // The biometry in use: "none" on this platform.
    [[nodiscard]] virtual std::string_view biometry() = 0;
    // Asks the user and waits as long as the prompt stays open. Blocking; not on the main
    // thread. `reason` says why; the polkit agent shows the action's own message instead.
    [[nodiscard]] virtual Outcome authenticate(std::string_view reason) = 0;
    // Ends the prompts that are up as cancelled (a lock came while they were shown); later
    // prompts are not affected. Any thread.
    virtual void cancel() = 0;
    // Ends the prompts that are up as cancelled, waits a short while for them to go, and lets go
    // of what the backend holds; every later prompt answers Cancelled at once. For quitting: on
    // the main thread, after the event loop, before main returns.
    virtual void end() = 0;
};

// polkit's CheckAuthorization with user interaction for `action`, the subject being this process.
// When no authentication agent takes up the challenge, `fallback` answers it through an agent
// registered for this process only (by default our password dialog).
[[nodiscard]] std::shared_ptr<Authenticator> polkit(std::string action = std::string(UNLOCK_ACTION),
                                                    Responder fallback = password_dialog());

// A scripted authenticator for tests: answers the queued outcomes in order (then `fallback`),
// records every reason, and can hold a prompt open until the test releases it.
class ScriptedAuthenticator final : public Authenticator {
public:
    [[nodiscard]] bool can_authenticate() override;
    [[nodiscard]] std::string_view biometry() override { return "none"; }
    [[nodiscard]] Outcome authenticate(std::string_view reason) override;
    // A held prompt ends as Cancelled.
    void cancel() override;
    void end() override;

    void set_available(bool available);
    void push(Outcome outcome);
    void set_fallback(Outcome outcome);
    // While held, authenticate() waits (after recording its reason) until release().
    void hold();
    void release();
    // Waits until `count` prompts have started.
    void wait_for_prompts(std::size_t count);
    [[nodiscard]] std::vector<std::string> reasons();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool available_ = true;
    bool held_ = false;
    bool ended_ = false;
    // Raised by cancel(): a held prompt that sees it change was cancelled.
    std::uint64_t cancels_ = 0;
    std::deque<Outcome> queue_;
    Outcome fallback_ = Outcome::Success;
    std::vector<std::string> reasons_;
};

}  // namespace zentoka::platform::auth

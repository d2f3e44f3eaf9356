#pragma once
// A polkit authentication agent for this process alone, for desktops where no agent serves the
// session (minimal desktops, bare window managers): without one every check would fail at once
// and a lock that is on could never be opened again. The password still goes to polkit's own
// helper; nothing here decides whether it is right.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace zentoka::platform::auth {

// How our side ended one of polkit's requests to prove the user.
enum class Answer {
    Given,      // an answer went to polkit's helper; polkit knows whether it was right
    Dismissed,  // the person cancelled or closed the prompt, or it was withdrawn: a cancellation
    Failed,     // nothing could be asked (no display): the check fails
};

// Ends a request that is still open as dismissed; nothing once it has ended. Any thread.
using Withdraw = std::function<void()>;

// Proves to polkit, for one request (its message, its cookie, the user's uid), that the person at
// the machine is the user, and calls `done` once when that is over. Called on the agent's thread;
// `done` may be called on any thread. The returned function withdraws the request (polkit cancelled
// it, a lock came, the program quits) and must lead to done(Answer::Dismissed) unless it was done.
using Responder = std::function<Withdraw(const std::string& message, const std::string& cookie, unsigned uid,
                                         std::function<void(Answer)> done)>;

// Hands a password to polkit's helper for one request (cookie, uid) and calls `done` once the
// helper has answered polkit. Called on the agent's thread; the password is only valid during the
// call. The returned function, called on the agent's thread, stops the helper (`done` follows).
using Helper = std::function<Withdraw(const std::string& cookie, unsigned uid, std::string_view password,
                                      std::function<void()> done)>;

// polkit's own helper (through a PolkitAgentSession), which checks the password with PAM.
[[nodiscard]] Helper polkit_helper();

// The real responder: a small GTK password dialog of ours on the main thread, whose answer goes to
// `helper`. Cancel, Escape and closing the dialog dismiss the request.
[[nodiscard]] Responder password_dialog(Helper helper = polkit_helper());

// Registered with polkit for this process only while it lives.
class ProcessAgent {
public:
    // Withdraws every request still open and waits for it to end before unregistering.
    virtual ~ProcessAgent() = default;
    // Whether polkit asked this agent at least once.
    [[nodiscard]] virtual bool asked() const = 0;
};

// Registers the agent; null when polkit refuses it (another agent already serves this process).
[[nodiscard]] std::unique_ptr<ProcessAgent> register_process_agent(Responder respond);

}  // namespace zentoka::platform::auth

#pragma once
// A polkit authentication agent for this process alone, for desktops where no agent serves the
// session (minimal desktops, bare window managers): without one every check would fail at once
// and a lock that is on could never be opened again. The password still goes to polkit's own
// helper; nothing here decides whether it is right.

#include <functional>
#include <memory>
#include <string>

namespace zentoka::platform::auth {

// Proves to polkit, for one request (its cookie, the user's uid), that the person at the machine
// is the user; calls `done` once polkit has had the answer, or the person gave up. May be called
// on any thread and call `done` on any thread.
using Responder = std::function<void(const std::string& message, const std::string& cookie, unsigned uid,
                                     std::function<void()> done)>;

// The real responder: a small GTK password dialog of ours (on the main thread) whose answer goes
// to polkit's helper through a PolkitAgentSession.
[[nodiscard]] Responder password_dialog();

// Registered with polkit for this process only while it lives.
class ProcessAgent {
public:
    virtual ~ProcessAgent() = default;
    // Whether polkit asked this agent at least once.
    [[nodiscard]] virtual bool asked() const = 0;
};

// Registers the agent; null when polkit refuses it (another agent already serves this process).
[[nodiscard]] std::unique_ptr<ProcessAgent> register_process_agent(Responder respond);

}  // namespace zentoka::platform::auth

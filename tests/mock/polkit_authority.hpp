#pragma once
// A stand-in for polkitd on a private bus that takes the place of the system bus: it answers
// the authority's methods as scripted, takes a check that needs the user to the agent registered
// for the subject, as polkitd does, and tells every client "Changed" when agents come and go.

#include <gio/gio.h>

#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <thread>

namespace zentoka::test {

// How the authority answers CheckAuthorization. AgentRequired takes the check to the agent, which
// passes it when polkit's helper reports the right password; AgentAnswers takes it there too and
// passes it whenever the agent answers (a helper that finds every password right).
enum class Script {
    Authorized,
    Dismissed,
    NotAuthorized,
    ErrorCancelled,
    ErrorFailed,
    AgentRequired,
    AgentAnswers
};
extern std::atomic<Script> g_script;
// How many checks the authority has answered as authorised.
extern std::atomic<int> g_granted;
// Whether EnumerateActions lists our action.
extern std::atomic<bool> g_registered;
// Set by every check: whether it allowed user interaction.
extern std::atomic<bool> g_interactive;
// False: the authority answers as a bus on which nobody owns its name.
extern std::atomic<bool> g_serving;
// When set, the authority answers EnumerateActions with this D-Bus error.
extern std::atomic<const char*> g_enumerate_error;
// How many "Changed" signals the authority sends each time an agent comes or goes and each time
// a check is taken to an agent. polkitd sends one; more make the window for a signal that reaches
// an authority object being freed wide.
extern std::atomic<int> g_changed_burst;

// The agent side of the stand-in: who registered one, whether it was asked, what it answered.
struct AgentRecord {
    std::mutex mutex;
    std::string sender;  // empty: no agent registered
    std::string path;
    std::string subject_kind;
    std::string cookie;
    bool asked = false;
    bool answered = false;
    bool cancel_sent = false;  // the check was cancelled and the agent told so
    bool dismissed = false;    // the agent answered its request with polkit's "Cancelled"
};
extern AgentRecord g_agent;

// Forgets the agent and what it was asked.
void reset_agent_record();

// A private bus that stands in for the system bus, with the authority served on its own thread.
// up() points DBUS_SYSTEM_BUS_ADDRESS of this process (and its children) at it; the test bus
// also becomes the session bus unless `keep_session_bus`.
class PolkitBus {
public:
    void up(bool keep_session_bus = false);
    void down();
    [[nodiscard]] static bool available() { return available_; }
    [[nodiscard]] std::string address() const { return address_; }

private:
    void serve(const std::string& address);

    GTestDBus* bus_ = nullptr;
    std::string address_;
    std::promise<void> ready_;
    GMainLoop* loop_ = nullptr;
    std::thread server_;
    static inline bool available_ = false;
};

}  // namespace zentoka::test

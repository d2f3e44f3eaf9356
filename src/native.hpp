#pragma once
// The desktop's services for the core: the pasteboard, device-owner authentication, system
// notifications and the clock, each behind the platform layer so tests can put doubles in.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

namespace zentoka {

class Clock;
class Core;
class Host;

namespace platform::auth {
class Authenticator;
}
namespace platform::notifications {
class Observer;
}
namespace platform::pasteboard {
class Pasteboard;
}

// Why a device-owner prompt did not let the user through.
enum class AuthFailure : std::uint8_t {
    NotAvailable = 0,  // nothing can be asked on this machine
    Cancelled = 1,     // the user or the system cancelled the prompt
    Failed = 2,        // authentication failed, or the prompt could not be completed
};

namespace native {

// The services the core uses. A member left null keeps the one in place (the desktop's by
// default: the X clipboard, polkit, GDBus and focus notices, the system's clocks).
struct Services {
    std::shared_ptr<platform::pasteboard::Pasteboard> pasteboard;
    std::shared_ptr<platform::auth::Authenticator> authenticator;
    std::shared_ptr<platform::notifications::Observer> observer;
    std::shared_ptr<Clock> clock;
};

// Puts services in place; tests and the test host call it before start-up.
void install(Services services);

}  // namespace native

namespace native::imp {

// Whether device-owner authentication can be asked for on this machine. Asks the authority.
[[nodiscard]] bool can_authenticate();
// "touchId" when a fingerprint reader is the biometry in use, "none" otherwise.
[[nodiscard]] std::string_view biometry();

// Shows the device-owner prompt and waits for the answer. Blocking pool only.
[[nodiscard]] std::expected<void, AuthFailure> authenticate(std::string_view reason);

// Ends the device-owner prompts that are up as cancelled (a lock came while they were shown).
void cancel_prompts();
// Ends every device-owner prompt as cancelled, and later ones at once, and lets go of what the
// authentication holds. For quitting, on the main thread.
void end_prompts();

// Writes a code to the pasteboard, concealed from clipboard histories; the change count after.
std::int64_t copy(std::string_view code);
// Empties the pasteboard while its change count still equals `change_count`. Any thread.
void clear_pasteboard(std::int64_t change_count);

// The clock of the lock and the clearing timers, and the date of the codes and the vault's times.
[[nodiscard]] std::shared_ptr<Clock> clock();

// Registers the reactions to sleep, screen lock, session switch and the app being left.
void observe(const std::shared_ptr<Core>& core, Host& host);

// The application was left: starts the idle clock, or locks at once with a delay of 0. Not
// while our own device-owner prompt is up (the prompt itself takes the focus).
void app_left(Core& core, Host& host, std::chrono::milliseconds ago = std::chrono::milliseconds(0));

}  // namespace native::imp
}  // namespace zentoka

#pragma once
// The desktop's services for the core: device-owner authentication and system notifications.

#include <memory>
#include <string_view>

namespace zentoka {

class Core;
class Host;

namespace native::imp {

// Whether device-owner authentication can be asked for on this machine.
[[nodiscard]] bool can_authenticate();
// "touchId" when a fingerprint reader is the biometry in use, "none" otherwise.
[[nodiscard]] std::string_view biometry();

// Registers the reactions to sleep, screen lock, session switch and the app being left.
void observe(std::shared_ptr<Core> core, Host& host);

}  // namespace native::imp
}  // namespace zentoka

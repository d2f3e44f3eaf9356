#include "native.hpp"

namespace zentoka::native::imp {

// No authentication service is wired yet: report it as unavailable rather than promise a
// prompt that cannot be shown.
bool can_authenticate() { return false; }

std::string_view biometry() { return "none"; }

// Nothing is observed until the session and sleep signals are wired.
void observe(std::shared_ptr<Core> /*core*/, Host& /*host*/) {}

}  // namespace zentoka::native::imp

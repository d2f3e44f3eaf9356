#include "autofill.hpp"

namespace zentoka::autofill {

// Publishing needs the shared keychain, which is not wired yet; without it nothing is written.
void publish(Core& /*core*/) {}

}  // namespace zentoka::autofill

#include "quick.hpp"

#include "host.hpp"

namespace zentoka {

// The panel's own farewell (event and delayed hide) is not there yet: hide at once.
void dismiss_quick(Host& host) { host.hide_window("quick"); }

}  // namespace zentoka

#pragma once
// The quick-access window.

namespace zentoka {

class Host;

// Sends the quick window away.
void dismiss_quick(Host& host);

}  // namespace zentoka

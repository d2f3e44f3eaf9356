// The pasteboard: copying a code and clearing it again.

#include "core.hpp"

namespace zentoka {

// Nothing is ever copied yet (`clipboard` stays absent), so there is nothing of ours to clear.
void Core::clear_clipboard(Host& /*host*/) {}

}  // namespace zentoka

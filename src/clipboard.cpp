// The pasteboard: clearing the code we copied last, when nobody has written since.

#include <optional>
#include <utility>

#include "core.hpp"
#include "native.hpp"

namespace zentoka {

void Core::clear_clipboard(Host& /*host*/) {
    std::optional<std::int64_t> mark;
    {
        // Taken out, so each copy is cleared at most once: by its timer, a lock or quitting.
        auto stored = clipboard.lock();
        mark = std::exchange(*stored, std::nullopt);
    }
    if (mark) native::imp::clear_pasteboard(*mark);
}

}  // namespace zentoka

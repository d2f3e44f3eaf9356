// The in-memory pasteboard of the tests.

#include "platform/pasteboard.hpp"

namespace zentoka::platform::pasteboard {

// Keeps one text, its concealed mark and a change counter behind one mutex. Writes and successful
// clears raise the counter, so a caller can hand back the number from its own write and have the
// clear skipped if anything changed since.
std::int64_t MemoryPasteboard::write_concealed(std::string_view text) {
    std::lock_guard hold(mutex_);
    text_.assign(text);
    concealed_ = true;
    return ++count_;
}

std::int64_t MemoryPasteboard::change_count() {
    std::lock_guard hold(mutex_);
    return count_;
}

void MemoryPasteboard::clear_if_unchanged(std::int64_t expected) {
    std::lock_guard hold(mutex_);
    // If our write returned 5 and another app's made it 6, expected 5 no longer matches and the
    // newer text stays.
    if (count_ != expected) return;
    text_.clear();
    concealed_ = false;
    ++count_;
    ++clears_;
}

void MemoryPasteboard::another_app_writes(std::string_view text) {
    std::lock_guard hold(mutex_);
    text_.assign(text);
    concealed_ = false;
    ++count_;
}

std::string MemoryPasteboard::text() {
    std::lock_guard hold(mutex_);
    return text_;
}

bool MemoryPasteboard::concealed() {
    std::lock_guard hold(mutex_);
    return concealed_;
}

int MemoryPasteboard::clears() {
    std::lock_guard hold(mutex_);
    return clears_;
}

}  // namespace zentoka::platform::pasteboard

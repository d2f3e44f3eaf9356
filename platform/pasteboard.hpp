#pragma once
// The desktop's general pasteboard (the X clipboard), as the code copy needs it: write one
// concealed text, tell whether anyone has written since, and clear it only if nobody has.
// Free of the main program's own types.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zentoka::platform::pasteboard {

// The target that tells clipboard managers not to keep the text in their history.
inline constexpr std::string_view PASSWORD_HINT_TARGET = "x-kde-passwordManagerHint";
inline constexpr std::string_view PASSWORD_HINT_VALUE = "secret";

class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Replaces the contents with `text` and the password-manager hint; returns the change
    // count after the write.
    virtual std::int64_t write_concealed(std::string_view text) = 0;
    // Raised by every change of the pasteboard's owner or contents, ours and other programs'.
    // Any thread.
    [[nodiscard]] virtual std::int64_t change_count() = 0;
    // Empties the pasteboard, but only while its change count still equals `expected`, so a
    // text that another program wrote since is never lost. Any thread; off the main thread
    // of the real backend it is carried out there soon after this returns.
    virtual void clear_if_unchanged(std::int64_t expected) = 0;
};

// The X clipboard through GTK. Create it on the GTK main thread after GTK is initialised; it
// lives for the rest of the process. write_concealed from another thread waits for the main
// loop.
[[nodiscard]] std::shared_ptr<Pasteboard> gtk_clipboard();

// In-memory pasteboard for tests: records what was written and lets a test play another
// program that writes.
class MemoryPasteboard final : public Pasteboard {
public:
    std::int64_t write_concealed(std::string_view text) override;
    [[nodiscard]] std::int64_t change_count() override;
    void clear_if_unchanged(std::int64_t expected) override;

    // Another program writes plain text (no hint).
    void another_app_writes(std::string_view text);
    // The current text; empty after clearing.
    [[nodiscard]] std::string text();
    // Whether the current contents carry the password-manager hint.
    [[nodiscard]] bool concealed();
    // How many times the pasteboard was cleared.
    [[nodiscard]] int clears();

private:
    std::mutex mutex_;
    std::string text_;
    bool concealed_ = false;
    std::int64_t count_ = 0;
    int clears_ = 0;
};

}  // namespace zentoka::platform::pasteboard

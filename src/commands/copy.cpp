#include "commands/copy.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "clock.hpp"
#include "commands/codes.hpp"
#include "core.hpp"
#include "host.hpp"
#include "native.hpp"

namespace zentoka::commands {

std::chrono::milliseconds clearing_delay(std::int64_t clipboard_seconds,
                                         std::optional<std::uint64_t> remaining_ms) {
    // A stored value below 5 s would clear before the user can paste; a huge one must not
    // overflow the milliseconds.
    constexpr std::int64_t LONGEST = std::numeric_limits<std::int64_t>::max() / 1000;
    const std::int64_t s = std::clamp<std::int64_t>(clipboard_seconds, 5, LONGEST);
    if (remaining_ms &&
        static_cast<std::int64_t>(std::min<std::uint64_t>(*remaining_ms / 1000, LONGEST)) + 5 < s) {
        return std::chrono::milliseconds(*remaining_ms + 5000);
    }
    return std::chrono::seconds(s);
}

void clear_copy(Core& core, std::uint64_t generation) {
    std::optional<std::int64_t> mark;
    {
        // The generation is compared under the same mutex that copy_code stores its change
        // count under, so a timer that lost the race to a newer copy can never take its mark.
        auto stored = core.clipboard.lock();
        if (core.copy_generation.load() != generation) return;
        mark = std::exchange(*stored, std::nullopt);
    }
    if (mark) native::imp::clear_pasteboard(*mark);
}

Outcome copy_code(Call& call) {
    Core& core = *call.core;
    const std::string& id = call.args.text(0);

    Account account;
    std::int64_t seconds = 60;
    {
        auto store = core.store.lock();
        auto found = store->account(id);
        if (!found) return std::unexpected(db(found.error()));
        if (!*found) return fail(Error::NotFound);
        account = std::move(**found);
        // Recorded before the secret is looked up, so a missing key still counts as a use.
        if (auto marked = store->mark_used(id); !marked) return std::unexpected(db(marked.error()));
        seconds = store->number("clipboardSeconds", 60);
    }

    CodeView view;
    {
        auto cache = core.secrets.lock();
        auto secret = cache->find(id);
        if (secret == cache->end()) return fail(Error::MissingKey);
        view = code_for(account, secret->second.bytes(), now_ms());
    }

    // Raised before the pasteboard is written, so the timer of an earlier copy can no longer
    // clear it once this copy's text is there.
    const std::uint64_t generation = ++core.copy_generation;
    const std::int64_t count = native::imp::copy(view.code);
    {
        auto stored = core.clipboard.lock();
        if (core.copy_generation.load() == generation) *stored = count;
    }
    // A lock that landed while the code was being written (the auto-lock thread) cleared
    // before our mark was stored: clear now rather than leave the code until the timer.
    if (core.is_locked()) core.clear_clipboard(call.host);

    const auto delay = clearing_delay(seconds, view.remaining_ms);
    native::imp::clock()->after(delay,
                                core.guarded([generation](Core& held) { clear_copy(held, generation); }));

    changed(core, call.host);
    return nullptr;
}

}  // namespace zentoka::commands

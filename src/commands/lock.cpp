#include "commands/lock.hpp"

#include <future>
#include <memory>
#include <string>
#include <utility>

#include "backup/mod.hpp"
#include "core.hpp"
#include "host.hpp"
#include "runtime.hpp"

namespace zentoka::commands {

namespace {

constexpr std::string_view UNLOCK_REASON = "Zentoka のロックを解除します";
constexpr std::string_view ONBOARDING_REASON = "Zentoka の設定を終えるため、本人確認をします";
constexpr std::string_view LOCK_ON_REASON = "ロックをオンにします";
constexpr std::string_view LOCK_OFF_REASON = "ロックをオフにします";

// Whether onboarding was finished; a database error is "storage".
std::expected<bool, std::string> onboarded(Store& store) {
    auto done = store.setting_checked("onboardingDone");
    if (!done) return std::unexpected(db(done.error()));
    return done->value_or("") == "1";
}

}  // namespace

std::string_view auth_error(AuthFailure failure) {
    switch (failure) {
        case AuthFailure::NotAvailable:
            return "authNotAvailable";
        case AuthFailure::Cancelled:
            return "authCancelled";
        case AuthFailure::Failed:
            break;
    }
    return "authFailed";
}

std::unexpected<std::string> fail(AuthFailure failure) {
    return std::unexpected(std::string(auth_error(failure)));
}

std::expected<void, AuthFailure> confirm(Core& core, std::string_view reason) {
    core.lock.lock()->authenticating = true;
    using Result = std::expected<void, AuthFailure>;
    auto promise = std::make_shared<std::promise<Result>>();
    auto future = promise->get_future();
    Result result = std::unexpected(AuthFailure::Failed);
    try {
        runtime::spawn_blocking([promise, reason = std::string(reason)] {
            try {
                promise->set_value(native::imp::authenticate(reason));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        result = future.get();
    } catch (...) {
        // The prompt task could not run or broke: that is a failed check, never a pass.
        result = std::unexpected(AuthFailure::Failed);
    }
    core.lock.lock()->authenticating = false;
    return result;
}

Outcome unlock(Call& call) {
    Core& core = *call.core;
    // A lock asked for while the prompt was up (sleep, screen lock, session switched away) wins
    // over the answer to a prompt shown before it; the notice also ends that prompt. Rather than
    // leave the user with a silent refusal, the prompt is shown again at once, for the new lock.
    for (;;) {
        std::uint64_t requests = 0;
        {
            auto state = core.lock.lock();
            if (!state->locked) return nullptr;
            requests = state->lock_requests;
        }
        auto relocked = [&] { return core.lock.lock()->lock_requests != requests; };
        auto confirmed = confirm(core, UNLOCK_REASON);
        if (relocked()) continue;
        if (!confirmed && confirmed.error() != AuthFailure::NotAvailable) return fail(confirmed.error());
        core.load_secrets();
        {
            auto state = core.lock.lock();
            if (state->lock_requests == requests) {
                state->locked = false;
                state->last_activity.reset();
                break;
            }
        }
        core.forget_secrets();
    }
    call.host.emit("lock-changed", "false");

    bool pending = false;
    {
        auto inner = core.backup.inner.lock();
        pending = std::exchange(inner->pending, false);
    }
    if (pending) backup::schedule_after(core, call.host, 0);
    backup::pull(core, call.host);
    return nullptr;
}

Outcome finish_onboarding(Call& call) {
    Core& core = *call.core;
    bool lock = call.args.boolean(0);
    // Onboarding happens once, unlocked: afterwards this command would switch the lock off
    // without any prompt.
    if (core.is_locked()) return fail(Error::Locked);
    {
        auto store = core.store.lock();
        auto done = onboarded(*store);
        if (!done) return std::unexpected(done.error());
        if (*done) return fail(Error::BadRequest);
    }
    if (lock) {
        if (auto confirmed = confirm(core, ONBOARDING_REASON); !confirmed) {
            if (confirmed.error() != AuthFailure::NotAvailable) return fail(confirmed.error());
            // Nothing can be asked on this machine: finish with the lock off instead.
            lock = false;
        }
    }
    {
        auto store = core.store.lock();
        // Checked again with the writes: a second request may have finished while we prompted.
        auto done = onboarded(*store);
        if (!done) return std::unexpected(done.error());
        if (*done) return fail(Error::BadRequest);
        if (auto written = store->set_setting("lockEnabled", lock ? "1" : "0"); !written) {
            return std::unexpected(db(written.error()));
        }
        if (auto written = store->set_setting("onboardingDone", "1"); !written) {
            return std::unexpected(db(written.error()));
        }
    }
    core.lock.lock()->lock_enabled = lock;
    core.load_secrets();
    call.host.emit("lock-changed", "false");
    return lock;
}

Outcome set_lock_enabled(Call& call) {
    Core& core = *call.core;
    const bool enabled = call.args.boolean(0);
    // Without device-owner authentication the lock can be neither turned on nor off.
    if (auto confirmed = confirm(core, enabled ? LOCK_ON_REASON : LOCK_OFF_REASON); !confirmed) {
        return fail(confirmed.error());
    }
    auto store = core.store.lock();
    auto state = core.lock.lock();
    // Locked while the prompt was up: switching the lock now would leave it locked and off.
    if (state->locked) return fail(Error::Locked);
    if (auto written = store->set_setting("lockEnabled", enabled ? "1" : "0"); !written) {
        return std::unexpected(db(written.error()));
    }
    state->lock_enabled = enabled;
    state->last_activity.reset();
    return nullptr;
}

}  // namespace zentoka::commands

// The core's side of the platform layer: which services are in place, and what the lock
// does with the desktop's notices.

#include "native.hpp"

#include <mutex>
#include <utility>

#include "clock.hpp"
#include "core.hpp"
#include "host.hpp"
#include "platform/auth.hpp"
#include "platform/notifications.hpp"
#include "platform/pasteboard.hpp"

namespace zentoka {
namespace native {
namespace {

std::mutex g_mutex;
// Never destroyed: the services hold GTK and D-Bus objects, and nothing of ours runs during
// static destruction.
Services& g_services = *new Services;

// The service in place, created from the desktop on first use (the pasteboard on the main
// thread: start-up asks for it in observe()).
template <class T, class Make>
std::shared_ptr<T> service(std::shared_ptr<T> Services::*member, Make make) {
    std::lock_guard hold(g_mutex);
    auto& slot = g_services.*member;
    if (!slot) slot = make();
    return slot;
}

std::shared_ptr<platform::pasteboard::Pasteboard> pasteboard() {
    return service(&Services::pasteboard, []() -> std::shared_ptr<platform::pasteboard::Pasteboard> {
        if (auto board = platform::pasteboard::gtk_clipboard()) return board;
        // No display: there is no clipboard another program could read either.
        return std::make_shared<platform::pasteboard::MemoryPasteboard>();
    });
}

std::shared_ptr<platform::auth::Authenticator> authenticator() {
    return service(&Services::authenticator, [] { return platform::auth::polkit(); });
}

std::shared_ptr<platform::notifications::Observer> observer() {
    return service(&Services::observer, []() -> std::shared_ptr<platform::notifications::Observer> {
        return platform::notifications::desktop();
    });
}

std::shared_ptr<Clock> the_clock() {
    return service(&Services::clock, [] { return system_clock(); });
}

// The authenticator in place, without making one.
std::shared_ptr<platform::auth::Authenticator> current_authenticator() {
    std::lock_guard hold(g_mutex);
    return g_services.authenticator;
}

}  // namespace

void install(Services services) {
    std::lock_guard hold(g_mutex);
    if (services.pasteboard) g_services.pasteboard = std::move(services.pasteboard);
    if (services.authenticator) g_services.authenticator = std::move(services.authenticator);
    if (services.observer) g_services.observer = std::move(services.observer);
    if (services.clock) g_services.clock = std::move(services.clock);
}

}  // namespace native

namespace native::imp {

bool can_authenticate() { return authenticator()->can_authenticate(); }

std::string_view biometry() { return authenticator()->biometry(); }

std::expected<void, AuthFailure> authenticate(std::string_view reason) {
    using platform::auth::Outcome;
    switch (authenticator()->authenticate(reason)) {
        case Outcome::Success:
            return {};
        case Outcome::NotAvailable:
            return std::unexpected(AuthFailure::NotAvailable);
        case Outcome::Cancelled:
            return std::unexpected(AuthFailure::Cancelled);
        case Outcome::Failed:
            break;
    }
    return std::unexpected(AuthFailure::Failed);
}

void cancel_prompts() {
    if (auto auth = current_authenticator()) auth->cancel();
}

void end_prompts() {
    if (auto auth = current_authenticator()) auth->end();
}

std::int64_t copy(std::string_view code) { return pasteboard()->write_concealed(code); }

void clear_pasteboard(std::int64_t change_count) { pasteboard()->clear_if_unchanged(change_count); }

std::shared_ptr<Clock> clock() { return the_clock(); }

void app_left(Core& core, Host& host, std::chrono::milliseconds ago) {
    bool at_once = false;
    {
        auto state = core.lock.lock();
        if (state->authenticating) return;
        // The idle time runs from when the user left, not from when that was known for sure.
        const auto left = clock()->now() - ago;
        if (state->hidden_since && left >= *state->hidden_since &&
            (!state->hidden_until || left <= *state->hidden_until)) {
            return;  // our own hide for a screen capture
        }
        state->last_activity = left;
        at_once = state->auto_lock_secs == 0;
    }
    if (at_once) core.lock_now(host);
}

void observe(const std::shared_ptr<Core>& core, Host& host) {
    using platform::notifications::Notice;
    (void)pasteboard();  // made here, on the main thread, where the clipboard must live
    std::shared_ptr<platform::notifications::Observer> notices = observer();
    // The observer lives as long as the process; the handler reaches Core only while it runs.
    notices->start(core->guarded([&host, notices = notices.get()](Core& held, Notice notice) {
        switch (notice) {
            case Notice::WillSleep:
            case Notice::ScreensDidSleep:
            case Notice::SessionResignedActive:
            case Notice::ScreenLocked:
                held.lock_now(host);
                // A prompt shown before the lock goes with it: its answer would be thrown away,
                // and the unlock that waits on it asks again at once.
                if (held.lock.lock()->lock_enabled) cancel_prompts();
                break;
            case Notice::AppResignedActive:
                app_left(held, host, notices->left_ago());
                break;
            case Notice::AppBecameActive:
                held.lock.lock()->last_activity.reset();
                break;
        }
    }));
}

}  // namespace native::imp
}  // namespace zentoka

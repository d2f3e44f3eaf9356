// Device-owner authentication through polkit: the desktop's authentication agent asks for
// the user's own password for our action, whose rule never keeps an earlier answer.

#include "platform/auth.hpp"

#include "platform/polkit_agent.hpp"

#include <polkit/polkit.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace zentoka::platform::auth {
namespace {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using Ref = std::unique_ptr<T, Unref>;

struct FreeError {
    void operator()(GError* error) const { g_error_free(error); }
};
using Error = std::unique_ptr<GError, FreeError>;

// What the bus says about the authority and our action.
enum class Presence {
    Ready,   // an authority answers and knows our action
    Absent,  // no authority on the bus, or our action is not installed: nothing can be asked
    Erring,  // an authority is there but answers with an error: the check fails, closed
};

// The bus's own answers for "nobody owns that name and nobody can be started for it".
bool no_one_answers(const GError* error) {
    return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND);
}

// Runs `fn` on the thread that runs the default main context, where GLib expects the objects
// whose signals it delivers there to be made and released, and waits for it. Inline when this
// thread runs that context, or when no thread does.
void on_main_context(const std::function<void()>& fn) {
    struct Call {
        const std::function<void()>* fn = nullptr;
        std::mutex mutex;
        std::condition_variable done_changed;
        bool done = false;
    } call;
    call.fn = &fn;
    g_main_context_invoke_full(
        g_main_context_default(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            (*c->fn)();
            std::lock_guard hold(c->mutex);
            c->done = true;
            c->done_changed.notify_all();
            return G_SOURCE_REMOVE;
        },
        &call, nullptr);
    std::unique_lock hold(call.mutex);
    call.done_changed.wait(hold, [&] { return call.done; });
}

// How long quitting waits for the prompts it ended to go before it lets go of the authority.
constexpr auto END_WAIT = std::chrono::seconds(3);

class PolkitAuthenticator final : public Authenticator {
public:
    PolkitAuthenticator(std::string action, Responder fallback)
        : action_(std::move(action)), fallback_(std::move(fallback)) {}

    // An authority not released by end() is left to the process: freeing it here could happen
    // during static destruction, or on a thread while the main context delivers its signals.
    ~PolkitAuthenticator() override = default;

    // An authority that errs still stands between the user and the codes: it counts as
    // present, so the page offers the lock and every check fails rather than opens.
    bool can_authenticate() override {
        Use use(*this);
        if (!use) return false;
        return presence(use) != Presence::Absent;
    }

    std::string_view biometry() override { return "none"; }

    Outcome authenticate(std::string_view /*reason*/) override {
        Use use(*this);
        // Ended: the program is quitting, and the prompt with it.
        if (use.ended) return Outcome::Cancelled;
        // No system bus to reach, or the authority's proxy cannot even be made there.
        if (!use) return Outcome::NotAvailable;
        const Presence presence = this->presence(use);
        if (g_cancellable_is_cancelled(use.cancellable)) return Outcome::Cancelled;
        if (presence == Presence::Absent) return Outcome::NotAvailable;
        if (presence == Presence::Erring) return Outcome::Failed;

        GError* raw = nullptr;
        Ref<PolkitAuthorizationResult> result = check(use, &raw);
        Error error(raw);
        // A challenge that nobody took up: no agent serves this session. Our own agent, for this
        // process only, asks instead; the answer still goes through polkit.
        if (result && !polkit_authorization_result_get_is_authorized(result.get()) &&
            polkit_authorization_result_get_is_challenge(result.get()) && fallback_ &&
            !g_cancellable_is_cancelled(use.cancellable)) {
            if (auto agent = register_process_agent(fallback_)) {
                result = check(use, &raw);
                error.reset(raw);
            }
        }
        if (!result) {
            if (error && ((error->domain == POLKIT_ERROR && error->code == POLKIT_ERROR_CANCELLED) ||
                          g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))) {
                return Outcome::Cancelled;
            }
            // The authority answered our enumeration a moment ago: a failure now is a failed
            // check, never a reason to let the user in.
            return Outcome::Failed;
        }
        if (polkit_authorization_result_get_is_authorized(result.get())) return Outcome::Success;
        if (polkit_authorization_result_get_dismissed(result.get())) return Outcome::Cancelled;
        return Outcome::Failed;
    }

    void cancel() override {
        for (GCancellable* cancellable : running()) {
            g_cancellable_cancel(cancellable);
            g_object_unref(cancellable);
        }
    }

    void end() override {
        {
            std::lock_guard hold(mutex_);
            ended_ = true;
        }
        cancel();
        // The prompts end through the main context (our dialog closes there), so it turns while
        // they go.
        const auto deadline = std::chrono::steady_clock::now() + END_WAIT;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::unique_lock hold(mutex_);
                if (uses_.empty()) break;
            }
            if (!g_main_context_iteration(nullptr, FALSE)) {
                std::unique_lock hold(mutex_);
                idle_.wait_for(hold, std::chrono::milliseconds(10), [&] { return uses_.empty(); });
            }
        }
        release();
    }

private:
    // One call that uses the authority: end() waits for it, cancel() cancels its checks. False
    // once the authenticator has ended, or when no authority can be had.
    struct Use {
        explicit Use(PolkitAuthenticator& of) : owner(of), cancellable(g_cancellable_new()) {
            {
                std::lock_guard hold(owner.mutex_);
                ended = owner.ended_;
                if (ended) return;
                owner.uses_.push_back(cancellable);
            }
            counted = true;
            authority = owner.authority();
        }
        ~Use() {
            if (counted) {
                std::lock_guard hold(owner.mutex_);
                std::erase(owner.uses_, cancellable);
                owner.idle_.notify_all();
            }
            g_object_unref(cancellable);
        }
        explicit operator bool() const { return authority != nullptr; }

        PolkitAuthenticator& owner;
        GCancellable* cancellable;
        bool counted = false;
        bool ended = false;
        PolkitAuthority* authority = nullptr;
    };

    std::vector<GCancellable*> running() {
        std::lock_guard hold(mutex_);
        std::vector<GCancellable*> out;
        for (GCancellable* cancellable : uses_) out.push_back(G_CANCELLABLE(g_object_ref(cancellable)));
        return out;
    }

    // The one authority of this authenticator, made on the main context the first time it is
    // needed (again later if no bus answered then). polkit's signals (its "Changed" after every
    // agent that comes or goes) are delivered there, so it lives until end().
    PolkitAuthority* authority() {
        {
            std::lock_guard hold(mutex_);
            if (authority_ != nullptr || ended_) return authority_;
        }
        PolkitAuthority* made = nullptr;
        on_main_context([&] {
            std::lock_guard hold(mutex_);
            if (authority_ == nullptr && !ended_) authority_ = polkit_authority_get_sync(nullptr, nullptr);
            made = authority_;
        });
        return made;
    }

    // Lets go of the authority on the main context's thread once no call uses it; otherwise it is
    // left to the process rather than freed under a signal.
    void release() {
        std::lock_guard hold(mutex_);
        if (authority_ == nullptr || !uses_.empty()) return;
        // Acquired (or owned already): no other thread dispatches its signals meanwhile.
        GMainContext* main = g_main_context_default();
        if (!g_main_context_acquire(main)) return;
        g_object_unref(std::exchange(authority_, nullptr));
        g_main_context_release(main);
    }

    Ref<PolkitAuthorizationResult> check(const Use& use, GError** error) {
        Ref<PolkitSubject> subject(
            polkit_unix_process_new_for_owner(static_cast<gint>(getpid()), 0, static_cast<gint>(getuid())));
        return Ref<PolkitAuthorizationResult>(polkit_authority_check_authorization_sync(
            use.authority, subject.get(), action_.c_str(), nullptr,
            POLKIT_CHECK_AUTHORIZATION_FLAGS_ALLOW_USER_INTERACTION, use.cancellable, error));
    }

    // Asks the authority for its actions. Only a bus with no authority on it (or none at all),
    // or an authority without our action, is "absent"; any other error of the authority leaves
    // the check to fail.
    Presence presence(const Use& use) {
        GError* raw = nullptr;
        GList* actions = polkit_authority_enumerate_actions_sync(use.authority, use.cancellable, &raw);
        Error error(raw);
        if (error) return no_one_answers(error.get()) ? Presence::Absent : Presence::Erring;
        bool found = false;
        for (GList* item = actions; item != nullptr; item = item->next) {
            auto* description = static_cast<PolkitActionDescription*>(item->data);
            if (action_ == polkit_action_description_get_action_id(description)) found = true;
        }
        g_list_free_full(actions, g_object_unref);
        return found ? Presence::Ready : Presence::Absent;
    }

    std::string action_;
    Responder fallback_;
    std::mutex mutex_;
    std::condition_variable idle_;
    PolkitAuthority* authority_ = nullptr;
    bool ended_ = false;
    std::vector<GCancellable*> uses_;
};

}  // namespace

std::shared_ptr<Authenticator> polkit(std::string action, Responder fallback) {
    return std::make_shared<PolkitAuthenticator>(std::move(action), std::move(fallback));
}

bool ScriptedAuthenticator::can_authenticate() {
    std::lock_guard hold(mutex_);
    return available_;
}

Outcome ScriptedAuthenticator::authenticate(std::string_view reason) {
    std::unique_lock hold(mutex_);
    if (ended_) return Outcome::Cancelled;
    // Like the real one, nothing is shown when nothing can be asked.
    if (!available_) return Outcome::NotAvailable;
    reasons_.emplace_back(reason);
    changed_.notify_all();
    const std::uint64_t cancels = cancels_;
    changed_.wait(hold, [&] { return !held_ || cancels_ != cancels; });
    if (cancels_ != cancels) return Outcome::Cancelled;
    if (queue_.empty()) return fallback_;
    Outcome next = queue_.front();
    queue_.pop_front();
    return next;
}

void ScriptedAuthenticator::cancel() {
    std::lock_guard hold(mutex_);
    ++cancels_;
    changed_.notify_all();
}

void ScriptedAuthenticator::end() {
    std::lock_guard hold(mutex_);
    ended_ = true;
    ++cancels_;
    changed_.notify_all();
}

void ScriptedAuthenticator::set_available(bool available) {
    std::lock_guard hold(mutex_);
    available_ = available;
}

void ScriptedAuthenticator::push(Outcome outcome) {
    std::lock_guard hold(mutex_);
    queue_.push_back(outcome);
}

void ScriptedAuthenticator::set_fallback(Outcome outcome) {
    std::lock_guard hold(mutex_);
    fallback_ = outcome;
}

void ScriptedAuthenticator::hold() {
    std::lock_guard hold(mutex_);
    held_ = true;
}

void ScriptedAuthenticator::release() {
    std::lock_guard hold(mutex_);
    held_ = false;
    changed_.notify_all();
}

void ScriptedAuthenticator::wait_for_prompts(std::size_t count) {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [&] { return reasons_.size() >= count; });
}

std::vector<std::string> ScriptedAuthenticator::reasons() {
    std::lock_guard hold(mutex_);
    return reasons_;
}

}  // namespace zentoka::platform::auth

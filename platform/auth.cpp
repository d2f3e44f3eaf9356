// Device-owner authentication through polkit: the desktop's authentication agent asks for
// the user's own password for our action, whose rule never keeps an earlier answer.

#include "platform/auth.hpp"

#include "platform/polkit_agent.hpp"

#include <polkit/polkit.h>
#include <unistd.h>

#include <memory>
#include <utility>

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

class PolkitAuthenticator final : public Authenticator {
public:
    PolkitAuthenticator(std::string action, Responder fallback)
        : action_(std::move(action)), fallback_(std::move(fallback)) {}

    // An authority that errs still stands between the user and the codes: it counts as
    // present, so the page offers the lock and every check fails rather than opens.
    bool can_authenticate() override { return presence().first != Presence::Absent; }

    std::string_view biometry() override { return "none"; }

    Outcome authenticate(std::string_view /*reason*/) override {
        auto [presence, authority] = this->presence();
        if (presence == Presence::Absent) return Outcome::NotAvailable;
        if (presence == Presence::Erring) return Outcome::Failed;

        GError* raw = nullptr;
        Ref<PolkitAuthorizationResult> result = check(authority.get(), &raw);
        Error error(raw);
        // A challenge that nobody took up: no agent serves this session. Our own agent, for this
        // process only, asks instead; the answer still goes through polkit.
        if (result && !polkit_authorization_result_get_is_authorized(result.get()) &&
            polkit_authorization_result_get_is_challenge(result.get()) && fallback_) {
            if (auto agent = register_process_agent(fallback_)) {
                result = check(authority.get(), &raw);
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

private:
    Ref<PolkitAuthorizationResult> check(PolkitAuthority* authority, GError** error) {
        Ref<PolkitSubject> subject(
            polkit_unix_process_new_for_owner(static_cast<gint>(getpid()), 0, static_cast<gint>(getuid())));
        return Ref<PolkitAuthorizationResult>(polkit_authority_check_authorization_sync(
            authority, subject.get(), action_.c_str(), nullptr,
            POLKIT_CHECK_AUTHORIZATION_FLAGS_ALLOW_USER_INTERACTION, nullptr, error));
    }

    // Asks the bus for the authority and its actions. Only a bus with no authority on it (or
    // none at all), or an authority without our action, is "absent"; any other error of the
    // authority leaves the check to fail.
    std::pair<Presence, Ref<PolkitAuthority>> presence() {
        GError* raw = nullptr;
        Ref<PolkitAuthority> authority(polkit_authority_get_sync(nullptr, &raw));
        Error error(raw);
        // No system bus to reach, or the authority's proxy cannot even be made there.
        if (!authority) return {Presence::Absent, nullptr};
        GList* actions = polkit_authority_enumerate_actions_sync(authority.get(), nullptr, &raw);
        error.reset(raw);
        if (error) return {no_one_answers(error.get()) ? Presence::Absent : Presence::Erring, nullptr};
        bool found = false;
        for (GList* item = actions; item != nullptr; item = item->next) {
            auto* description = static_cast<PolkitActionDescription*>(item->data);
            if (action_ == polkit_action_description_get_action_id(description)) found = true;
        }
        g_list_free_full(actions, g_object_unref);
        if (!found) return {Presence::Absent, nullptr};
        return {Presence::Ready, std::move(authority)};
    }

    std::string action_;
    Responder fallback_;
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
    // Like the real one, nothing is shown when nothing can be asked.
    if (!available_) return Outcome::NotAvailable;
    reasons_.emplace_back(reason);
    changed_.notify_all();
    changed_.wait(hold, [&] { return !held_; });
    if (queue_.empty()) return fallback_;
    Outcome next = queue_.front();
    queue_.pop_front();
    return next;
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

// Device-owner authentication through polkit: the desktop's authentication agent asks for
// the user's own password for our action, whose rule never keeps an earlier answer.

#include "platform/auth.hpp"

#include "platform/handoff.hpp"
#include "platform/polkit_agent.hpp"

#include <polkit/polkit.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
    handoff::posted(&call);
    g_main_context_invoke_full(
        g_main_context_default(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            handoff::received(data);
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

constexpr const char* AUTHORITY_NAME = "org.freedesktop.PolicyKit1";
constexpr const char* AUTHORITY_PATH = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* AUTHORITY_INTERFACE = "org.freedesktop.PolicyKit1.Authority";

// The authority's answer to one check.
struct Verdict {
    bool authorized = false;
    bool challenge = false;  // authorised if the user proves who they are
    bool dismissed = false;  // the agent's prompt was dismissed
};

// polkit's own "cancelled" error, by its name on the bus.
bool cancelled(GError* error) {
    gchar* name = g_dbus_error_get_remote_error(error);
    const bool is = g_strcmp0(name, "org.freedesktop.PolicyKit1.Error.Cancelled") == 0;
    g_free(name);
    return is || (error->domain == POLKIT_ERROR && error->code == POLKIT_ERROR_CANCELLED);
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
        std::optional<Verdict> verdict = check(use, &raw);
        Error error(raw);
        // A challenge that nobody took up: no agent serves this session. Our own agent, for this
        // process only, asks instead; the answer still goes through polkit.
        if (verdict && !verdict->authorized && verdict->challenge && fallback_ &&
            !g_cancellable_is_cancelled(use.cancellable)) {
            if (auto agent = register_process_agent(fallback_)) {
                verdict = check(use, &raw);
                error.reset(raw);
            }
        }
        if (!verdict) {
            if (error &&
                (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED) || cancelled(error.get()))) {
                return Outcome::Cancelled;
            }
            // The authority answered our enumeration a moment ago: a failure now is a failed
            // check, never a reason to let the user in.
            return Outcome::Failed;
        }
        if (verdict->authorized) return Outcome::Success;
        if (verdict->dismissed) return Outcome::Cancelled;
        return Outcome::Failed;
    }

    // The authority is told (so the agent that asks stops asking, and closes its dialog), and
    // our own wait for its answer ends at once.
    void cancel() override {
        std::lock_guard hold(mutex_);
        for (Use* use : uses_) {
            if (bus_ != nullptr) {
                g_dbus_connection_call(bus_, AUTHORITY_NAME, AUTHORITY_PATH, AUTHORITY_INTERFACE,
                                       "CancelCheckAuthorization",
                                       g_variant_new("(s)", use->cancellation_id.c_str()), nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
            }
            g_cancellable_cancel(use->cancellable);
        }
    }

    void end() override {
        {
            std::lock_guard hold(mutex_);
            ended_ = true;
        }
        cancel();
        // The prompts end through the main context (our dialog closes there), so it turns while
        // they go, and until what they left for it is done.
        const auto deadline = std::chrono::steady_clock::now() + END_WAIT;
        while (std::chrono::steady_clock::now() < deadline) {
            const bool dispatched = g_main_context_iteration(nullptr, FALSE);
            std::unique_lock hold(mutex_);
            if (uses_.empty() && !dispatched) break;
            if (!dispatched)
                idle_.wait_for(hold, std::chrono::milliseconds(10), [&] { return uses_.empty(); });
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
                cancellation_id =
                    "zentoka-" + std::to_string(getpid()) + "-" + std::to_string(++owner.checks_);
                owner.uses_.push_back(this);
            }
            counted = true;
            authority = owner.authority(&bus);
        }
        ~Use() {
            if (counted) {
                std::lock_guard hold(owner.mutex_);
                std::erase(owner.uses_, this);
                owner.idle_.notify_all();
            }
            g_object_unref(cancellable);
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        explicit operator bool() const { return authority != nullptr && bus != nullptr; }

        PolkitAuthenticator& owner;
        GCancellable* cancellable;
        std::string cancellation_id;
        bool counted = false;
        bool ended = false;
        PolkitAuthority* authority = nullptr;
        GDBusConnection* bus = nullptr;
    };

    // The one authority of this authenticator, made on the main context the first time it is
    // needed (again later if no bus answered then). polkit's signals (its "Changed" after every
    // agent that comes or goes) are delivered there, so it lives until end().
    PolkitAuthority* authority(GDBusConnection** bus) {
        {
            std::lock_guard hold(mutex_);
            *bus = bus_;
            if (authority_ != nullptr || ended_) return authority_;
        }
        PolkitAuthority* made = nullptr;
        on_main_context([&] {
            std::lock_guard hold(mutex_);
            if (authority_ == nullptr && !ended_) {
                bus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
                if (bus_ != nullptr) authority_ = polkit_authority_get_sync(nullptr, nullptr);
                if (authority_ == nullptr) g_clear_object(&bus_);
            }
            made = authority_;
            *bus = bus_;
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
        // Nothing of ours is under way on its proxy now (checks and cancels go over the bus
        // itself), so the proxy goes with it, and signals on their way reach neither.
        g_object_unref(std::exchange(authority_, nullptr));
        g_clear_object(&bus_);
        g_main_context_release(main);
    }

    // polkit's CheckAuthorization for this process, with user interaction, sent on the bus
    // itself rather than through the authority's proxy: a cancelled call through the proxy
    // would leave a call of its own under way there, which keeps the proxy past the authority.
    std::optional<Verdict> check(const Use& use, GError** error) {
        Ref<PolkitSubject> subject(
            polkit_unix_process_new_for_owner(static_cast<gint>(getpid()), 0, static_cast<gint>(getuid())));
        GVariantBuilder process;
        g_variant_builder_init(&process, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&process, "{sv}", "pid", g_variant_new_uint32(static_cast<guint32>(getpid())));
        g_variant_builder_add(
            &process, "{sv}", "start-time",
            g_variant_new_uint64(polkit_unix_process_get_start_time(POLKIT_UNIX_PROCESS(subject.get()))));
        g_variant_builder_add(&process, "{sv}", "uid", g_variant_new_int32(static_cast<gint32>(getuid())));
        GVariantBuilder details;
        g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
        GVariant* reply = g_dbus_connection_call_sync(
            use.bus, AUTHORITY_NAME, AUTHORITY_PATH, AUTHORITY_INTERFACE, "CheckAuthorization",
            g_variant_new("((sa{sv})sa{ss}us)", "unix-process", &process, action_.c_str(), &details,
                          static_cast<guint32>(POLKIT_CHECK_AUTHORIZATION_FLAGS_ALLOW_USER_INTERACTION),
                          use.cancellation_id.c_str()),
            G_VARIANT_TYPE("((bba{ss}))"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, use.cancellable, error);
        if (reply == nullptr) return std::nullopt;
        Verdict verdict;
        gboolean authorized = FALSE;
        gboolean challenge = FALSE;
        GVariantIter* items = nullptr;
        g_variant_get(reply, "((bba{ss}))", &authorized, &challenge, &items);
        verdict.authorized = authorized != FALSE;
        verdict.challenge = challenge != FALSE;
        const gchar* key = nullptr;
        const gchar* value = nullptr;
        while (g_variant_iter_next(items, "{&s&s}", &key, &value)) {
            if (g_strcmp0(key, "polkit.dismissed") == 0 && g_strcmp0(value, "") != 0)
                verdict.dismissed = true;
        }
        g_variant_iter_free(items);
        g_variant_unref(reply);
        return verdict;
    }

    // Asks the authority for its actions. Only a bus with no authority on it (or none at all),
    // or an authority without our action, is "absent"; any other error of the authority leaves
    // the check to fail.
    Presence presence(const Use& use) {
        GError* raw = nullptr;
        // Not cancellable: a cancelled call through the proxy would outlive the use (see check).
        GList* actions = polkit_authority_enumerate_actions_sync(use.authority, nullptr, &raw);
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
    GDBusConnection* bus_ = nullptr;
    bool ended_ = false;
    std::vector<Use*> uses_;
    std::uint64_t checks_ = 0;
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

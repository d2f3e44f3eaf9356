#include "platform/polkit_agent.hpp"

#include "platform/handoff.hpp"

#define POLKIT_AGENT_I_KNOW_API_IS_SUBJECT_TO_CHANGE
#include <gtk/gtk.h>
#include <polkitagent/polkitagent.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace zentoka::platform::auth {
namespace {

constexpr const char* AGENT_PATH = "/org/zentoka/AuthenticationAgent";

// How long the agent, when it goes, waits for a withdrawn request to end before it ends it itself.
constexpr auto WITHDRAW_WAIT = std::chrono::seconds(2);

// Texts of the password dialog.
constexpr const char* DIALOG_TITLE = "本人確認";
constexpr const char* PASSWORD_LABEL = "ログインパスワードを入力してください。";
constexpr const char* CANCEL_TEXT = "キャンセル";
constexpr const char* CONFIRM_TEXT = "確認";

// A password copy that is wiped when it goes.
class Password {
public:
    explicit Password(std::string_view text) : text_(text) {}
    Password(const Password&) = delete;
    Password& operator=(const Password&) = delete;
    ~Password() { wipe(); }
    [[nodiscard]] const char* c_str() const { return text_.c_str(); }
    void wipe() {
        if (!text_.empty()) explicit_bzero(text_.data(), text_.size());
        text_.clear();
    }

private:
    std::string text_;
};

}  // namespace

// One request of polkit's that the listener took up: answered to polkit exactly once.
struct Pending {
    GTask* task = nullptr;
    std::atomic<bool> finished{false};
    Withdraw withdraw;  // under ListenerState::mutex
};

// What the listener object reaches: the responder, whether polkit asked, and the open requests.
struct ListenerState {
    Responder respond;
    std::atomic<bool> asked{false};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::shared_ptr<Pending>> open;

    // Tells polkit how the request ended: a dismissal as polkit's own cancellation, so the check
    // reads as dismissed, never as passed or failed.
    void finish(const std::shared_ptr<Pending>& pending, Answer answer) {
        if (pending->finished.exchange(true)) return;
        switch (answer) {
            case Answer::Given:
                g_task_return_boolean(pending->task, TRUE);
                break;
            case Answer::Dismissed:
                g_task_return_new_error(pending->task, POLKIT_ERROR, POLKIT_ERROR_CANCELLED,
                                        "the authentication was dismissed");
                break;
            case Answer::Failed:
                g_task_return_new_error(pending->task, POLKIT_ERROR, POLKIT_ERROR_FAILED,
                                        "nothing could be asked");
                break;
        }
        g_object_unref(pending->task);
        std::lock_guard hold(mutex);
        std::erase(open, pending);
        changed.notify_all();
    }
};

}  // namespace zentoka::platform::auth

// The listener class polkit calls when it wants the user authenticated.
struct ZentokaFallbackListener {
    PolkitAgentListener parent;
    std::shared_ptr<zentoka::platform::auth::ListenerState>* state;
};
struct ZentokaFallbackListenerClass {
    PolkitAgentListenerClass parent_class;
};

G_DEFINE_TYPE(ZentokaFallbackListener, zentoka_fallback_listener, POLKIT_AGENT_TYPE_LISTENER)

static void zentoka_fallback_listener_init(ZentokaFallbackListener* self) { self->state = nullptr; }

static void initiate(PolkitAgentListener* listener, const gchar*, const gchar* message, const gchar*,
                     PolkitDetails*, const gchar* cookie, GList* identities, GCancellable* cancellable,
                     GAsyncReadyCallback callback, gpointer user_data) {
    using namespace zentoka::platform::auth;
    auto* self = reinterpret_cast<ZentokaFallbackListener*>(listener);
    GTask* task = g_task_new(listener, cancellable, callback, user_data);
    // Our answer stands as given: polkit cancelling the request meanwhile must not turn a
    // dismissal into GIO's own "cancelled", which polkit does not read as one.
    g_task_set_check_cancellable(task, FALSE);
    // Our own user among the identities polkit offers (auth_self only ever offers that one).
    unsigned uid = static_cast<unsigned>(getuid());
    bool found = false;
    for (GList* item = identities; item != nullptr; item = item->next) {
        if (POLKIT_IS_UNIX_USER(item->data) &&
            static_cast<unsigned>(polkit_unix_user_get_uid(POLKIT_UNIX_USER(item->data))) == uid) {
            found = true;
        }
    }
    if (!found || self->state == nullptr) {
        g_task_return_new_error(task, POLKIT_ERROR, POLKIT_ERROR_FAILED, "no identity of ours to prove");
        g_object_unref(task);
        return;
    }
    std::shared_ptr<ListenerState> state = *self->state;
    state->asked = true;
    auto pending = std::make_shared<Pending>();
    pending->task = task;
    {
        std::lock_guard hold(state->mutex);
        state->open.push_back(pending);
    }
    // polkit withdraws the request (the check was cancelled): the prompt goes as dismissed. The
    // handler is never disconnected (that could wait on itself); it outlives the request harmlessly.
    if (cancellable != nullptr) {
        using Link = std::pair<std::weak_ptr<ListenerState>, std::weak_ptr<Pending>>;
        g_cancellable_connect(cancellable, G_CALLBACK(+[](GCancellable*, gpointer data) {
                                  auto* link = static_cast<Link*>(data);
                                  auto listener_state = link->first.lock();
                                  auto request = link->second.lock();
                                  if (!listener_state || !request) return;
                                  Withdraw withdraw;
                                  {
                                      std::lock_guard hold(listener_state->mutex);
                                      withdraw = request->withdraw;
                                  }
                                  if (withdraw) withdraw();
                              }),
                              new Link(state, pending),
                              [](gpointer data) { delete static_cast<Link*>(data); });
    }
    Withdraw withdraw =
        state->respond(message != nullptr ? message : "", cookie != nullptr ? cookie : "", uid,
                       [state, pending](Answer answer) { state->finish(pending, answer); });
    std::lock_guard hold(state->mutex);
    pending->withdraw = std::move(withdraw);
}

static gboolean initiate_finish(PolkitAgentListener*, GAsyncResult* result, GError** error) {
    return g_task_propagate_boolean(G_TASK(result), error);
}

static void zentoka_fallback_listener_class_init(ZentokaFallbackListenerClass* klass) {
    auto* listener = POLKIT_AGENT_LISTENER_CLASS(klass);
    listener->initiate_authentication = initiate;
    listener->initiate_authentication_finish = initiate_finish;
}

namespace zentoka::platform::auth {
namespace {

class RegisteredAgent final : public ProcessAgent {
public:
    RegisteredAgent(GObject* listener, gpointer handle, std::shared_ptr<ListenerState> state)
        : listener_(listener), handle_(handle), state_(std::move(state)) {}
    ~RegisteredAgent() override {
        // A request still open goes as dismissed before the agent goes, so polkit hears of it and
        // no dialog of ours stays up for an agent that is gone.
        std::vector<std::shared_ptr<Pending>> open;
        {
            std::lock_guard hold(state_->mutex);
            open = state_->open;
        }
        for (const auto& pending : open) {
            Withdraw withdraw;
            {
                std::lock_guard hold(state_->mutex);
                withdraw = pending->withdraw;
            }
            if (withdraw) withdraw();
        }
        {
            std::unique_lock hold(state_->mutex);
            state_->changed.wait_for(hold, WITHDRAW_WAIT, [&] { return state_->open.empty(); });
            open = state_->open;
        }
        for (const auto& pending : open) state_->finish(pending, Answer::Dismissed);
        polkit_agent_listener_unregister(handle_);
        auto* listener = reinterpret_cast<ZentokaFallbackListener*>(listener_);
        delete listener->state;
        listener->state = nullptr;
        g_object_unref(listener_);
    }
    bool asked() const override { return state_->asked; }

private:
    GObject* listener_;
    gpointer handle_;
    std::shared_ptr<ListenerState> state_;
};

// One request shown in our dialog: the dialog on the main thread, the helper on the agent's thread.
struct Prompt {
    GMainContext* agent_context = nullptr;
    std::string message;
    std::string cookie;
    unsigned uid = 0;
    std::function<void(Answer)> done;
    Helper helper;
    std::atomic<bool> ended{false};
    std::atomic<bool> withdrawn{false};
    // Main thread only.
    GtkWidget* dialog = nullptr;
    GtkWidget* entry = nullptr;
    bool answered = false;
    // Agent thread only.
    Withdraw stop_helper;

    ~Prompt() {
        if (agent_context != nullptr) g_main_context_unref(agent_context);
    }

    void finish(Answer answer) {
        if (ended.exchange(true)) return;
        done(withdrawn ? Answer::Dismissed : answer);
    }
};

// Agent thread: the password goes to polkit's helper, unless the request went meanwhile.
void give(const std::shared_ptr<Prompt>& prompt, const std::shared_ptr<Password>& password) {
    if (prompt->ended || prompt->withdrawn) return;
    prompt->stop_helper = prompt->helper(prompt->cookie, prompt->uid, password->c_str(),
                                         [prompt] { prompt->finish(Answer::Given); });
    password->wipe();
}

// Main thread: the dialog went, answered or not. Unanswered (Cancel, Escape, the window closed,
// the request withdrawn) is a dismissal.
void on_dialog_destroyed(GtkWidget*, gpointer data) {
    auto* held = static_cast<std::shared_ptr<Prompt>*>(data);
    std::shared_ptr<Prompt> prompt = *held;
    prompt->dialog = nullptr;
    prompt->entry = nullptr;
    if (!prompt->answered) prompt->finish(Answer::Dismissed);
}

void on_dialog_response(GtkDialog* dialog, gint response, gpointer data) {
    auto& prompt = *static_cast<std::shared_ptr<Prompt>*>(data);
    if (response == GTK_RESPONSE_OK && prompt->entry != nullptr && !prompt->answered) {
        prompt->answered = true;
        // The password lives only in the entry's buffer and this one copy, which is wiped.
        auto password = std::make_shared<Password>(gtk_entry_get_text(GTK_ENTRY(prompt->entry)));
        handoff::run_idle(prompt->agent_context, [prompt = prompt, password] { give(prompt, password); });
    }
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Main thread: shows the dialog. It runs in the program's own main loop (no loop of its own), so
// quitting is never held up by it; as a window of the application, Ctrl+Q quits from it too.
void show_dialog(const std::shared_ptr<Prompt>& prompt) {
    if (prompt->ended || prompt->withdrawn) return;
    if (gdk_display_get_default() == nullptr) {  // nowhere to ask: the check fails
        prompt->finish(Answer::Failed);
        return;
    }
    GtkWidget* dialog =
        gtk_dialog_new_with_buttons(DIALOG_TITLE, nullptr, GTK_DIALOG_MODAL, CANCEL_TEXT, GTK_RESPONSE_CANCEL,
                                    CONFIRM_TEXT, GTK_RESPONSE_OK, nullptr);
    if (GApplication* app = g_application_get_default();
        app != nullptr && GTK_IS_APPLICATION(app) && g_application_get_is_registered(app)) {
        gtk_window_set_application(GTK_WINDOW(dialog), GTK_APPLICATION(app));
    }
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(box), 16);
    gtk_box_set_spacing(GTK_BOX(box), 10);
    if (!prompt->message.empty())
        gtk_box_pack_start(GTK_BOX(box), gtk_label_new(prompt->message.c_str()), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new(PASSWORD_LABEL), FALSE, FALSE, 0);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
    prompt->dialog = dialog;
    prompt->entry = entry;
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_dialog_response), new std::shared_ptr<Prompt>(prompt),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Prompt>*>(data); },
        GConnectFlags(0));
    g_signal_connect_data(
        dialog, "destroy", G_CALLBACK(on_dialog_destroyed), new std::shared_ptr<Prompt>(prompt),
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Prompt>*>(data); },
        GConnectFlags(0));
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

// One run of polkit's helper: the session lives on the agent's thread until it completes.
struct HelperRun {
    PolkitAgentSession* session = nullptr;
    std::unique_ptr<Password> password;
    std::function<void()> done;
    bool completed = false;
};

}  // namespace

Helper polkit_helper() {
    return [](const std::string& cookie, unsigned uid, std::string_view password,
              std::function<void()> done) -> Withdraw {
        auto run = std::make_shared<HelperRun>();
        run->password = std::make_unique<Password>(password);
        run->done = std::move(done);
        PolkitIdentity* identity = polkit_unix_user_new(static_cast<gint>(uid));
        run->session = polkit_agent_session_new(identity, cookie.c_str());
        g_object_unref(identity);
        auto* held = new std::shared_ptr<HelperRun>(run);
        g_signal_connect(run->session, "request",
                         G_CALLBACK(+[](PolkitAgentSession* session, gchar*, gboolean, gpointer data) {
                             auto& r = *static_cast<std::shared_ptr<HelperRun>*>(data);
                             // One password per request: a second question (a PAM stack that asks
                             // more) has no answer from us, and the check fails.
                             if (r->password) {
                                 polkit_agent_session_response(session, r->password->c_str());
                                 r->password.reset();
                             } else {
                                 polkit_agent_session_cancel(session);
                             }
                         }),
                         held);
        g_signal_connect_data(
            run->session, "completed", G_CALLBACK(+[](PolkitAgentSession*, gboolean, gpointer data) {
                auto r = *static_cast<std::shared_ptr<HelperRun>*>(data);
                if (r->completed) return;
                r->completed = true;
                r->password.reset();
                r->done();
                // polkit lets the handler drop the last reference.
                g_object_unref(std::exchange(r->session, nullptr));
            }),
            held, [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<HelperRun>*>(data); },
            GConnectFlags(0));
        polkit_agent_session_initiate(run->session);
        return [run] {
            if (!run->completed && run->session != nullptr) polkit_agent_session_cancel(run->session);
        };
    };
}

Responder password_dialog(Helper helper) {
    return [helper = std::move(helper)](const std::string& message, const std::string& cookie, unsigned uid,
                                        std::function<void(Answer)> done) -> Withdraw {
        auto prompt = std::make_shared<Prompt>();
        prompt->agent_context = g_main_context_ref_thread_default();
        prompt->message = message;
        prompt->cookie = cookie;
        prompt->uid = uid;
        prompt->done = std::move(done);
        prompt->helper = helper;
        handoff::run_idle(g_main_context_default(), [prompt] { show_dialog(prompt); });
        return [prompt] {
            prompt->withdrawn = true;
            prompt->finish(Answer::Dismissed);
            handoff::run_idle(g_main_context_default(), [prompt] {
                if (prompt->dialog != nullptr) gtk_widget_destroy(prompt->dialog);
            });
            handoff::run_idle(prompt->agent_context, [prompt] {
                if (prompt->stop_helper) prompt->stop_helper();
            });
        };
    };
}

std::unique_ptr<ProcessAgent> register_process_agent(Responder respond) {
    auto state = std::make_shared<ListenerState>();
    state->respond = std::move(respond);
    auto* listener =
        static_cast<ZentokaFallbackListener*>(g_object_new(zentoka_fallback_listener_get_type(), nullptr));
    listener->state = new std::shared_ptr<ListenerState>(state);
    PolkitSubject* subject =
        polkit_unix_process_new_for_owner(static_cast<gint>(getpid()), 0, static_cast<gint>(getuid()));
    GError* error = nullptr;
    gpointer handle = polkit_agent_listener_register(POLKIT_AGENT_LISTENER(listener),
                                                     POLKIT_AGENT_REGISTER_FLAGS_RUN_IN_THREAD, subject,
                                                     AGENT_PATH, nullptr, &error);
    g_object_unref(subject);
    if (handle == nullptr) {
        if (error != nullptr) g_error_free(error);
        delete listener->state;
        listener->state = nullptr;
        g_object_unref(listener);
        return nullptr;
    }
    return std::make_unique<RegisteredAgent>(G_OBJECT(listener), handle, std::move(state));
}

}  // namespace zentoka::platform::auth

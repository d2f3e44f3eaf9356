/*
 * Answers polkit's authentication requests for this process with a GTK password dialog.
 * Registration runs a GObject listener on a thread of its own; when polkit asks, the listener
 * looks for our user among the offered identities and hands the request to the stored responder.
 * The dialog responder opens a session with polkit's helper, asks on the main thread and carries
 * the answer back to the agent's thread, which drives the session. Once the session completes, the
 * listener's task returns and polkit goes on. The main loop has to be running for the dialog to
 * appear.
 */
#include "platform/polkit_agent.hpp"

#define POLKIT_AGENT_I_KNOW_API_IS_SUBJECT_TO_CHANGE
#include <gtk/gtk.h>
#include <polkitagent/polkitagent.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <utility>

namespace zentoka::platform::auth {
namespace {

constexpr const char* AGENT_PATH = "/org/zentoka/AuthenticationAgent";

// Texts of the password dialog.
constexpr const char* DIALOG_TITLE = "本人確認";
constexpr const char* PASSWORD_LABEL = "ログインパスワードを入力してください。";
constexpr const char* CANCEL_TEXT = "キャンセル";
constexpr const char* CONFIRM_TEXT = "確認";

}  // namespace

// What the listener object reaches: the responder, and whether polkit asked.
struct ListenerState {
    Responder respond;
    // Atomic because the agent's thread sets it while the owner of the ProcessAgent may read it
    // from another.
    std::atomic<bool> asked{false};
};

}  // namespace zentoka::platform::auth

// The listener class polkit calls when it wants the user authenticated.
struct ZentokaFallbackListener {
    // Must stay the first member: GObject treats a pointer to this struct as a pointer to its
    // parent.
    PolkitAgentListener parent;
    // Borrowed from the RegisteredAgent; null before registration and after teardown, and initiate
    // then refuses the request.
    zentoka::platform::auth::ListenerState* state;
};
struct ZentokaFallbackListenerClass {
    PolkitAgentListenerClass parent_class;
};

G_DEFINE_TYPE(ZentokaFallbackListener, zentoka_fallback_listener, POLKIT_AGENT_TYPE_LISTENER)

static void zentoka_fallback_listener_init(ZentokaFallbackListener* self) { self->state = nullptr; }

static void initiate(PolkitAgentListener* listener, const gchar*, const gchar* message, const gchar*,
                     PolkitDetails*, const gchar* cookie, GList* identities, GCancellable* cancellable,
                     GAsyncReadyCallback callback, gpointer user_data) {
    auto* self = reinterpret_cast<ZentokaFallbackListener*>(listener);
    // The task remembers the thread-default context of this call, so polkit's callback runs there
    // whichever thread finishes the task. Our reference is dropped after the task returns, on
    // either path below.
    GTask* task = g_task_new(listener, cancellable, callback, user_data);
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
    // Set before the responder runs, so a request the person cancels still counts as asked.
    self->state->asked = true;
    self->state->respond(message != nullptr ? message : "", cookie != nullptr ? cookie : "", uid, [task] {
        // TRUE only says that the exchange is over; polkit learns from its helper whether the
        // password was right.
        g_task_return_boolean(task, TRUE);
        g_object_unref(task);
    });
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

// Owns the registration, one listener reference and the state the listener points to. Moving the
// unique_ptr in leaves the state at the same address, so the listener's raw pointer stays valid.
class RegisteredAgent final : public ProcessAgent {
public:
    RegisteredAgent(GObject* listener, gpointer handle, std::unique_ptr<ListenerState> state)
        : listener_(listener), handle_(handle), state_(std::move(state)) {}
    ~RegisteredAgent() override {
        // Unregister first, so that polkit stops calling the listener before its state pointer is
        // cleared and the state is freed.
        polkit_agent_listener_unregister(handle_);
        reinterpret_cast<ZentokaFallbackListener*>(listener_)->state = nullptr;
        g_object_unref(listener_);
    }
    bool asked() const override { return state_->asked; }

private:
    GObject* listener_;
    gpointer handle_;
    std::unique_ptr<ListenerState> state_;
};

// One password request: the dialog on the main thread, the session on the agent's thread.
struct Request {
    // The request holds a reference to both the session and the context; the "completed" handler
    // releases them and deletes the request.
    PolkitAgentSession* session = nullptr;
    GMainContext* agent_context = nullptr;
    std::string message;
    std::function<void()> done;
};

// Runs `fn` on `context`'s thread.
void run_on(GMainContext* context, std::function<void()> fn) {
    // Runs `fn` at once if the calling thread already owns the context, otherwise queues it there.
    // The heap copy outlives this call and is deleted by the destroy callback after its single
    // run.
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Main thread: asks for the password; the answer (or nothing) goes back to the agent's thread.
void ask_password(Request* request) {
    if (gdk_display_get_default() == nullptr) {  // nowhere to ask: the check fails
        // Cancelling makes the session emit "completed", so `done` is still called and the request
        // is freed.
        run_on(request->agent_context, [request] { polkit_agent_session_cancel(request->session); });
        return;
    }
    GtkWidget* dialog =
        gtk_dialog_new_with_buttons(DIALOG_TITLE, nullptr, GTK_DIALOG_MODAL, CANCEL_TEXT, GTK_RESPONSE_CANCEL,
                                    CONFIRM_TEXT, GTK_RESPONSE_OK, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(box), 16);
    gtk_box_set_spacing(GTK_BOX(box), 10);
    if (!request->message.empty())
        gtk_box_pack_start(GTK_BOX(box), gtk_label_new(request->message.c_str()), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new(PASSWORD_LABEL), FALSE, FALSE, 0);
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    // With OK as the default response, pressing Enter in the entry confirms the dialog.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
    gtk_widget_show_all(dialog);
    // Blocks this function in a nested main loop, so other main-thread events are still handled
    // while the dialog is open.
    const gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    // The password lives only in the entry's buffer and this one copy, which is wiped.
    gchar* password = response == GTK_RESPONSE_OK ? g_strdup(gtk_entry_get_text(GTK_ENTRY(entry))) : nullptr;
    // The entry's text dies with the dialog, so the copy has to be taken before this.
    gtk_widget_destroy(dialog);
    run_on(request->agent_context, [request, password] {
        if (password != nullptr) {
            polkit_agent_session_response(request->session, password);
            // A plain memset right before the free could be optimised away; explicit_bzero is not.
            explicit_bzero(password, std::strlen(password));
            g_free(password);
        } else {
            polkit_agent_session_cancel(request->session);
        }
    });
}

}  // namespace

Responder password_dialog() {
    return
        [](const std::string& message, const std::string& cookie, unsigned uid, std::function<void()> done) {
            auto* request = new Request();
            // The session has to be driven from the thread that calls the responder, so its
            // context is kept for the trip back from the dialog.
            request->agent_context = g_main_context_ref_thread_default();
            request->message = message;
            request->done = std::move(done);
            PolkitIdentity* identity = polkit_unix_user_new(static_cast<gint>(uid));
            request->session = polkit_agent_session_new(identity, cookie.c_str());
            g_object_unref(identity);
            g_signal_connect(request->session, "request",
                             G_CALLBACK(+[](PolkitAgentSession*, gchar*, gboolean, gpointer data) {
                                 // Emitted on the agent's thread, while GTK may only be used on
                                 // the main one. A session that asks twice shows two dialogs in
                                 // turn.
                                 auto* r = static_cast<Request*>(data);
                                 run_on(g_main_context_default(), [r] { ask_password(r); });
                             }),
                             request);
            g_signal_connect(request->session, "completed",
                             G_CALLBACK(+[](PolkitAgentSession* session, gboolean, gpointer data) {
                                 auto* r = static_cast<Request*>(data);
                                 // `done` runs first because it lives inside the request, which is
                                 // deleted last.
                                 r->done();
                                 g_object_unref(session);
                                 g_main_context_unref(r->agent_context);
                                 delete r;
                             }),
                             request);
            // Both handlers are connected before this, so no signal of the session is missed.
            polkit_agent_session_initiate(request->session);
        };
}

std::unique_ptr<ProcessAgent> register_process_agent(Responder respond) {
    auto state = std::make_unique<ListenerState>();
    state->respond = std::move(respond);
    auto* listener =
        static_cast<ZentokaFallbackListener*>(g_object_new(zentoka_fallback_listener_get_type(), nullptr));
    listener->state = state.get();
    // Start time 0 lets polkit look up the real one for this pid; together they name this very
    // process.
    PolkitSubject* subject =
        polkit_unix_process_new_for_owner(static_cast<gint>(getpid()), 0, static_cast<gint>(getuid()));
    GError* error = nullptr;
    gpointer handle = polkit_agent_listener_register(POLKIT_AGENT_LISTENER(listener),
                                                     POLKIT_AGENT_REGISTER_FLAGS_RUN_IN_THREAD, subject,
                                                     AGENT_PATH, nullptr, &error);
    g_object_unref(subject);
    // The state dies when this function returns, so the listener lets go of it before its
    // reference is dropped.
    if (handle == nullptr) {
        if (error != nullptr) g_error_free(error);
        listener->state = nullptr;
        g_object_unref(listener);
        return nullptr;
    }
    return std::make_unique<RegisteredAgent>(G_OBJECT(listener), handle, std::move(state));
}

}  // namespace zentoka::platform::auth

#include "shell/web_auth.hpp"

#include <webkit2/webkit2.h>

#include <map>
#include <utility>

#include "shell/gtk_shell.hpp"

namespace zentoka::shell {
namespace {

// Shown in place of the web view's own (English) error page when the sign-in page cannot be
// reached.
constexpr const char* OFFLINE_TEXT = "サインインのページにつながりません。ネットワークを確かめてください。";
constexpr const char* CLOSE_TEXT = "閉じる";

// One web context per website-data directory for the life of the process, made on the main
// thread: a context per sign-in would start (and have to tear down) a network process each time.
WebKitWebContext* sign_in_context(const std::string& data_dir) {
    static auto* contexts = new std::map<std::string, WebKitWebContext*>();
    auto& context = (*contexts)[data_dir];
    if (context == nullptr) {
        WebKitWebsiteDataManager* data =
            webkit_website_data_manager_new("base-data-directory", (data_dir + "/data").c_str(),
                                            "base-cache-directory", (data_dir + "/cache").c_str(), nullptr);
        context = webkit_web_context_new_with_website_data_manager(data);
        g_object_unref(data);
    }
    return context;
}

// Every call is on the main thread: the session is made, started and destroyed there.
class GtkWebAuthSession final : public WebAuthSession {
public:
    GtkWebAuthSession(std::function<GtkWindow*()> parent, std::string data_dir)
        : parent_(std::move(parent)), data_dir_(std::move(data_dir)) {}
    ~GtkWebAuthSession() override {
        if (close_source_ != 0) g_source_remove(close_source_);
        // Whoever still waits hears that the sign-in ended.
        finish(std::nullopt, CANCELLED_LOGIN);
        close_window();
    }

    bool available() const override { return true; }

    bool start(const std::string& address, const std::string& callback_scheme,
               std::function<void(std::optional<std::string>, std::optional<int>)> done) override {
        // A new sign-in replaces the one before it; that one ends as cancelled.
        finish(std::nullopt, CANCELLED_LOGIN);
        close_window();

        scheme_prefix_ = callback_scheme + ":";
        done_ = std::move(done);
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), "Sign in with Apple");
        gtk_window_set_default_size(GTK_WINDOW(window_), 520, 680);
        if (GtkWindow* parent = parent_ ? parent_() : nullptr) {
            gtk_window_set_transient_for(GTK_WINDOW(window_), parent);
            gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
            gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER_ON_PARENT);
        }
        stack_ = gtk_stack_new();
        auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(sign_in_context(data_dir_)));
        view_ = view;
        gtk_stack_add_named(GTK_STACK(stack_), GTK_WIDGET(view), "page");
        gtk_stack_add_named(GTK_STACK(stack_), offline_box(), "offline");
        gtk_container_add(GTK_CONTAINER(window_), stack_);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
        // Any end of the window (closed by the user, destroyed by the window manager or by
        // us) ends the sign-in; a callback already caught has answered first.
        g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
        webkit_web_view_load_uri(view, address.c_str());
        gtk_widget_show_all(window_);
        gtk_stack_set_visible_child_name(GTK_STACK(stack_), "page");
        return true;
    }

private:
    GtkWidget* offline_box() {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 16);
        gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
        gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
        gtk_container_set_border_width(GTK_CONTAINER(box), 32);
        GtkWidget* label = gtk_label_new(OFFLINE_TEXT);
        gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(label), 30);
        gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
        GtkWidget* close = gtk_button_new_with_label(CLOSE_TEXT);
        gtk_widget_set_halign(close, GTK_ALIGN_CENTER);
        g_signal_connect(close, "clicked", G_CALLBACK(on_close_clicked), this);
        gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), close, FALSE, FALSE, 0);
        return box;
    }

    // The first navigation to the callback scheme ends the session with its address.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer user) {
        auto* self = static_cast<GtkWebAuthSession*>(user);
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
            type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            return FALSE;
        }
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string address = uri != nullptr ? uri : "";
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (address.rfind(self->scheme_prefix_, 0) != 0) return FALSE;
        webkit_policy_decision_ignore(decision);
        self->finish(address, std::nullopt);
        self->close_later();
        return TRUE;
    }

    // A page that cannot be loaded (no network, the name not found, TLS refused) shows our own
    // short message; our refusal of the callback navigation and a stopped load are no failure.
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer user) {
        auto* self = static_cast<GtkWebAuthSession*>(user);
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
            g_error_matches(error, WEBKIT_POLICY_ERROR,
                            WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
            return FALSE;
        }
        if (self->stack_ != nullptr) gtk_stack_set_visible_child_name(GTK_STACK(self->stack_), "offline");
        return TRUE;  // no error page of the web view's own
    }

    static void on_close_clicked(GtkButton*, gpointer user) {
        auto* self = static_cast<GtkWebAuthSession*>(user);
        self->finish(std::nullopt, CANCELLED_LOGIN);
        self->close_later();
    }

    static void on_destroy(GtkWidget*, gpointer user) {
        auto* self = static_cast<GtkWebAuthSession*>(user);
        self->forget_window();
        self->finish(std::nullopt, CANCELLED_LOGIN);
    }

    // Closing from inside one of the window's own signals is not safe; do it when idle.
    void close_later() {
        if (close_source_ != 0) return;
        close_source_ = g_idle_add(
            [](gpointer p) -> gboolean {
                auto* session = static_cast<GtkWebAuthSession*>(p);
                session->close_source_ = 0;
                session->close_window();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void finish(std::optional<std::string> callback, std::optional<int> error) {
        if (!done_) return;
        auto done = std::move(done_);
        done_ = nullptr;
        done(std::move(callback), error);
    }

    // Nothing of the window reaches this session any more (it may go before the window's
    // last reference does).
    void forget_window() {
        if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
        if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
        window_ = nullptr;
        stack_ = nullptr;
        view_ = nullptr;
    }

    void close_window() {
        if (window_ == nullptr) return;
        GtkWidget* w = window_;
        forget_window();
        gtk_widget_destroy(w);
    }

    std::function<GtkWindow*()> parent_;
    std::string data_dir_;
    std::string scheme_prefix_;
    std::function<void(std::optional<std::string>, std::optional<int>)> done_;
    GtkWidget* window_ = nullptr;
    GtkWidget* stack_ = nullptr;
    WebKitWebView* view_ = nullptr;
    guint close_source_ = 0;  // the pending close after an answer
};

}  // namespace

std::unique_ptr<WebAuthSession> make_web_auth_session(App& app, std::string data_dir) {
    App* handle = &app;
    return std::make_unique<GtkWebAuthSession>(
        [handle]() -> GtkWindow* {
            auto* shell = dynamic_cast<GtkShell*>(handle);
            return shell != nullptr ? shell->gtk_window("main") : nullptr;
        },
        std::move(data_dir));
}

std::unique_ptr<WebAuthSession> make_web_auth_session(GtkWindow* parent, std::string data_dir) {
    return std::make_unique<GtkWebAuthSession>([parent] { return parent; }, std::move(data_dir));
}

}  // namespace zentoka::shell

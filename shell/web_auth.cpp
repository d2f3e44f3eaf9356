#include "shell/web_auth.hpp"

#include <webkit2/webkit2.h>

#include <utility>

#include "shell/gtk_shell.hpp"

namespace zentoka::shell {
namespace {

class GtkWebAuthSession final : public WebAuthSession {
public:
    GtkWebAuthSession(std::function<GtkWindow*()> parent, std::string data_dir)
        : parent_(std::move(parent)), data_dir_(std::move(data_dir)) {}
    ~GtkWebAuthSession() override {
        done_ = nullptr;
        if (close_source_ != 0) g_source_remove(close_source_);
        close_window();
        if (context_ != nullptr) g_object_unref(context_);
    }

    bool available() const override { return true; }

    bool start(const std::string& address, const std::string& callback_scheme,
               std::function<void(std::optional<std::string>, std::optional<int>)> done) override {
        // A new sign-in replaces the one before it; that one ends as cancelled.
        finish(std::nullopt, CANCELLED_LOGIN);
        close_window();

        scheme_prefix_ = callback_scheme + ":";
        done_ = std::move(done);
        if (context_ == nullptr) {
            WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
                "base-data-directory", (data_dir_ + "/data").c_str(), "base-cache-directory",
                (data_dir_ + "/cache").c_str(), nullptr);
            context_ = webkit_web_context_new_with_website_data_manager(data);
            g_object_unref(data);
        }
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), "Sign in with Apple");
        gtk_window_set_default_size(GTK_WINDOW(window_), 520, 680);
        if (GtkWindow* parent = parent_ ? parent_() : nullptr) {
            gtk_window_set_transient_for(GTK_WINDOW(window_), parent);
            gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
            gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER_ON_PARENT);
        }
        auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
        webkit_web_view_load_uri(view, address.c_str());
        gtk_widget_show_all(window_);
        return true;
    }

private:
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
        // Closing from inside the web view's own signal is not safe; do it when idle.
        if (self->close_source_ == 0) {
            self->close_source_ = g_idle_add(
                [](gpointer p) -> gboolean {
                    auto* session = static_cast<GtkWebAuthSession*>(p);
                    session->close_source_ = 0;
                    session->close_window();
                    return G_SOURCE_REMOVE;
                },
                self);
        }
        return TRUE;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer user) {
        auto* self = static_cast<GtkWebAuthSession*>(user);
        self->finish(std::nullopt, CANCELLED_LOGIN);
        self->window_ = nullptr;
        return FALSE;  // let GTK destroy the window
    }

    void finish(std::optional<std::string> callback, std::optional<int> error) {
        if (!done_) return;
        auto done = std::move(done_);
        done_ = nullptr;
        done(std::move(callback), error);
    }

    void close_window() {
        if (window_ != nullptr) {
            GtkWidget* w = window_;
            window_ = nullptr;
            gtk_widget_destroy(w);
        }
    }

    std::function<GtkWindow*()> parent_;
    std::string data_dir_;
    std::string scheme_prefix_;
    std::function<void(std::optional<std::string>, std::optional<int>)> done_;
    WebKitWebContext* context_ = nullptr;
    GtkWidget* window_ = nullptr;
    guint close_source_ = 0;  // the pending close after a callback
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

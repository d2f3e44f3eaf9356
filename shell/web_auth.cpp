#include "shell/web_auth.hpp"

#include <glib/gstdio.h>
#include <webkit2/webkit2.h>

#include <set>
#include <utility>

#include "shell/gtk_shell.hpp"

namespace zentoka::shell {
namespace {

constexpr const char* WINDOW_TITLE = "Sign in with Apple";
constexpr const char* CLOSE_TEXT = "閉じる";
// What the header says of the connection.
constexpr const char* SECURE_TEXT = "安全な接続";
constexpr const char* INSECURE_TEXT = "安全でない接続";
constexpr const char* LOADING_TEXT = "読み込んでいます…";
constexpr const char* FAILED_TEXT = "開けませんでした";

// Where the page's header and failure texts name a place.
std::string host_of(const std::string& address) {
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) return address;
    std::string host = g_uri_get_host(uri) != nullptr ? g_uri_get_host(uri) : "";
    const int port = g_uri_get_port(uri);
    const std::string scheme = g_uri_get_scheme(uri);
    if (!host.empty() && port > 0 && !(scheme == "https" && port == 443)) host += ":" + std::to_string(port);
    // An address without a host (data:, file: without one, about:) is named by its scheme.
    if (host.empty()) host = scheme + ":";
    g_uri_unref(uri);
    return host;
}

bool has_scheme(const std::string& address, std::string_view scheme) {
    return address.size() > scheme.size() && address[scheme.size()] == ':' &&
           g_ascii_strncasecmp(address.c_str(), scheme.data(), scheme.size()) == 0;
}

enum class Failure { NotHttps, Certificate, NotFound, Refused, NoAnswer, NoNetwork, Other };

Failure failure_of(const GError* error) {
    if (error == nullptr) return Failure::Other;
    if (error->domain == G_RESOLVER_ERROR) return Failure::NotFound;
    if (error->domain == G_TLS_ERROR) return Failure::Certificate;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CONNECTION_REFUSED:
                return Failure::Refused;
            case G_IO_ERROR_TIMED_OUT:
                return Failure::NoAnswer;
            case G_IO_ERROR_NETWORK_UNREACHABLE:
            case G_IO_ERROR_HOST_UNREACHABLE:
                return Failure::NoNetwork;
            case G_IO_ERROR_NOT_FOUND:
                return Failure::NotFound;
            default:
                return Failure::Other;
        }
    }
    return Failure::Other;
}

// What failed, in the window's own words, naming the place.
std::string failure_text(Failure failure, const std::string& host) {
    const std::string at = "「" + host + "」";
    switch (failure) {
        case Failure::NotHttps:
            return at + "は安全な接続（HTTPS）のページではないため、開きませんでした。";
        case Failure::Certificate:
            return at + "の証明書を確かめられないため、接続をやめました。";
        case Failure::NotFound:
            return at + "が見つかりませんでした。ネットワークを確かめてください。";
        case Failure::Refused:
            return at + "に接続できませんでした（接続を受け付けませんでした）。";
        case Failure::NoAnswer:
            return at + "から応答がありませんでした。ネットワークを確かめてください。";
        case Failure::NoNetwork:
            return "ネットワークにつながっていないため、" + at + "を開けませんでした。";
        case Failure::Other:
            break;
    }
    return at + "を開けませんでした。";
}

// Creates the directory and its parents private to the user (an existing one is made so).
void make_private_dir(const std::string& path) {
    g_mkdir_with_parents(path.c_str(), 0700);
    g_chmod(path.c_str(), 0700);
}

// The sign-in's own web context: its website data and cookies on disk under `data_dir`, TLS
// failures never let through.
WebKitWebContext* sign_in_context(const std::string& data_dir,
                                  const std::vector<TrustedCertificate>& trusted) {
    const std::string data = data_dir + "/data";
    const std::string cache = data_dir + "/cache";
    for (const auto& dir : {data_dir, data, cache}) make_private_dir(dir);
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_FAIL);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // Without a file the cookies would last only as long as the context.
    webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                                 (data + "/cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
    for (const auto& t : trusted) {
        if (t.certificate != nullptr)
            webkit_web_context_allow_tls_certificate_for_host(context, t.certificate, t.host.c_str());
    }
    return context;
}

WebKitSettings* sign_in_settings() {
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_fullscreen(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    return settings;
}

class GtkWebAuthSession;

// The sessions with a window open, so the end of the program can end them (main thread only).
std::set<GtkWebAuthSession*>& open_sessions() {
    static auto* sessions = new std::set<GtkWebAuthSession*>();
    return *sessions;
}

// Every call is on the main thread: the session is made, started and destroyed there.
class GtkWebAuthSession final : public WebAuthSession {
public:
    GtkWebAuthSession(std::function<GtkWindow*()> parent, std::string data_dir,
                      std::vector<TrustedCertificate> trusted)
        : parent_(std::move(parent)), data_dir_(std::move(data_dir)), trusted_(std::move(trusted)) {
        for (auto& t : trusted_) {
            if (t.certificate != nullptr) g_object_ref(t.certificate);
        }
    }
    ~GtkWebAuthSession() override {
        // Whoever still waits hears that the sign-in ended.
        end();
        for (auto& t : trusted_) {
            if (t.certificate != nullptr) g_object_unref(t.certificate);
        }
    }

    bool available() const override { return true; }

    bool start(const std::string& address, const std::string& callback_scheme,
               std::function<void(std::optional<std::string>, std::optional<int>)> done) override {
        // A new sign-in replaces the one before it; that one ends as cancelled.
        end();

        scheme_ = callback_scheme;
        done_ = std::move(done);
        context_ = sign_in_context(data_dir_, trusted_);
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 520, 680);
        if (GtkWindow* parent = parent_ ? parent_() : nullptr) {
            gtk_window_set_transient_for(GTK_WINDOW(window_), parent);
            gtk_window_set_modal(GTK_WINDOW(window_), TRUE);
            gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER_ON_PARENT);
        }
        gtk_window_set_titlebar(GTK_WINDOW(window_), header());
        // After the header: the window manager's and the task bar's name of the window.
        gtk_window_set_title(GTK_WINDOW(window_), WINDOW_TITLE);

        stack_ = gtk_stack_new();
        WebKitSettings* settings = sign_in_settings();
        auto* view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings, nullptr));
        g_object_unref(settings);
        view_ = view;
        // A file dropped on the window would open (and run) in it.
        gtk_drag_dest_unset(GTK_WIDGET(view));
        gtk_stack_add_named(GTK_STACK(stack_), GTK_WIDGET(view), "page");
        gtk_stack_add_named(GTK_STACK(stack_), failure_box(), "failed");
        gtk_container_add(GTK_CONTAINER(window_), stack_);
        g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), this);
        g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), this);
        g_signal_connect(view, "insecure-content-detected", G_CALLBACK(on_insecure_content), this);
        g_signal_connect(view, "enter-fullscreen", G_CALLBACK(on_refused), this);
        g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), this);
        // Any end of the window (closed by the user, destroyed by the window manager or by
        // us) ends the sign-in; a callback already caught has answered first.
        g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
        open_sessions().insert(this);
        show_place(address, LOADING_TEXT, nullptr);
        webkit_web_view_load_uri(view, address.c_str());
        gtk_widget_show_all(window_);
        gtk_stack_set_visible_child_name(GTK_STACK(stack_), "page");
        return true;
    }

    // Ends the sign-in as cancelled and lets go of its window and web context.
    void end() {
        if (close_source_ != 0) g_source_remove(close_source_);
        close_source_ = 0;
        finish(std::nullopt, CANCELLED_LOGIN);
        close_window();
    }

private:
    // The window's header: the host the page comes from and what the connection is.
    GtkWidget* header() {
        GtkWidget* bar = gtk_header_bar_new();
        gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
        GtkWidget* title = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        gtk_widget_set_valign(title, GTK_ALIGN_CENTER);
        host_label_ = gtk_label_new(nullptr);
        // A long host keeps its end, where the registered domain is.
        gtk_label_set_ellipsize(GTK_LABEL(host_label_), PANGO_ELLIPSIZE_START);
        gtk_label_set_width_chars(GTK_LABEL(host_label_), 12);
        gtk_style_context_add_class(gtk_widget_get_style_context(host_label_), "title");
        GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
        gtk_widget_set_halign(line, GTK_ALIGN_CENTER);
        state_icon_ = gtk_image_new();
        state_label_ = gtk_label_new(nullptr);
        gtk_style_context_add_class(gtk_widget_get_style_context(state_label_), "subtitle");
        gtk_box_pack_start(GTK_BOX(line), state_icon_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(line), state_label_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(title), host_label_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(title), line, FALSE, FALSE, 0);
        gtk_header_bar_set_custom_title(GTK_HEADER_BAR(bar), title);
        return bar;
    }

    GtkWidget* failure_box() {
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
        gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
        gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
        gtk_container_set_border_width(GTK_CONTAINER(box), 32);
        failure_label_ = gtk_label_new(nullptr);
        detail_label_ = gtk_label_new(nullptr);
        for (GtkWidget* label : {failure_label_, detail_label_}) {
            gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
            gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
            gtk_label_set_max_width_chars(GTK_LABEL(label), 34);
            gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
            gtk_label_set_selectable(GTK_LABEL(label), TRUE);
        }
        gtk_style_context_add_class(gtk_widget_get_style_context(detail_label_), "dim-label");
        GtkWidget* close = gtk_button_new_with_label(CLOSE_TEXT);
        gtk_widget_set_halign(close, GTK_ALIGN_CENTER);
        g_signal_connect(close, "clicked", G_CALLBACK(on_close_clicked), this);
        gtk_box_pack_start(GTK_BOX(box), failure_label_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), detail_label_, FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(box), close, FALSE, FALSE, 0);
        return box;
    }

    void show_place(const std::string& address, const char* state, const char* icon) {
        if (host_label_ == nullptr) return;
        gtk_label_set_text(GTK_LABEL(host_label_), host_of(address).c_str());
        gtk_label_set_text(GTK_LABEL(state_label_), state);
        if (icon != nullptr) {
            gtk_image_set_from_icon_name(GTK_IMAGE(state_icon_), icon, GTK_ICON_SIZE_MENU);
            gtk_widget_show(state_icon_);
        } else {
            gtk_widget_hide(state_icon_);
        }
    }

    // The page now shown: secure only over HTTPS with a certificate that holds (one the
    // context was told to trust counts) and nothing loaded without it.
    void show_committed() {
        const gchar* uri = webkit_web_view_get_uri(view_);
        const std::string address = uri != nullptr ? uri : "";
        GTlsCertificate* certificate = nullptr;
        GTlsCertificateFlags errors = static_cast<GTlsCertificateFlags>(0);
        bool secure = has_scheme(address, "https") &&
                      webkit_web_view_get_tls_info(view_, &certificate, &errors) && certificate != nullptr &&
                      !insecure_content_;
        if (secure && errors != 0) {
            secure = false;
            for (const auto& t : trusted_) {
                if (t.certificate != nullptr && g_tls_certificate_is_same(t.certificate, certificate))
                    secure = true;
            }
        }
        show_place(address, secure ? SECURE_TEXT : INSECURE_TEXT,
                   secure ? "channel-secure-symbolic" : "channel-insecure-symbolic");
    }

    void show_failure(Failure failure, const std::string& address, const std::string& detail) {
        if (stack_ == nullptr) return;
        show_place(address, FAILED_TEXT, "dialog-error-symbolic");
        gtk_label_set_text(GTK_LABEL(failure_label_), failure_text(failure, host_of(address)).c_str());
        gtk_label_set_text(GTK_LABEL(detail_label_), detail.c_str());
        gtk_widget_set_visible(detail_label_, !detail.empty());
        gtk_stack_set_visible_child_name(GTK_STACK(stack_), "failed");
    }

    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer user) {
        auto* self = static_cast<GtkWebAuthSession*>(user);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string address = uri != nullptr ? uri : "";
        // The first navigation to the callback scheme ends the session with its address.
        if (has_scheme(address, self->scheme_)) {
            webkit_policy_decision_ignore(decision);
            self->finish(address, std::nullopt);
            self->close_later();
            return TRUE;
        }
        if (has_scheme(address, "https") || address == "about:blank" || address == "about:srcdoc")
            return FALSE;
        webkit_policy_decision_ignore(decision);
        self->show_failure(Failure::NotHttps, address, address);
        return TRUE;
    }

    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer user) {
        auto* self = static_cast<GtkWebAuthSession*>(user);
        if (event == WEBKIT_LOAD_STARTED) {
            self->insecure_content_ = false;
            const gchar* uri = webkit_web_view_get_uri(view);
            self->show_place(uri != nullptr ? uri : "", LOADING_TEXT, nullptr);
        } else if (event == WEBKIT_LOAD_COMMITTED) {
            self->show_committed();
            if (self->stack_ != nullptr) gtk_stack_set_visible_child_name(GTK_STACK(self->stack_), "page");
        }
    }

    // A page that cannot be loaded says what failed, in place of the web view's own (English)
    // error page; our refusal of a navigation and a stopped load are no failure of their own.
    static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                   gpointer user) {
        auto* self = static_cast<GtkWebAuthSession*>(user);
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
            g_error_matches(error, WEBKIT_POLICY_ERROR,
                            WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
            return FALSE;
        }
        self->show_failure(failure_of(error), uri != nullptr ? uri : "",
                           error != nullptr ? error->message : "");
        return TRUE;
    }

    static gboolean on_tls_failed(WebKitWebView*, gchar* uri, GTlsCertificate*, GTlsCertificateFlags,
                                  gpointer user) {
        static_cast<GtkWebAuthSession*>(user)->show_failure(Failure::Certificate, uri != nullptr ? uri : "",
                                                            "");
        return TRUE;
    }

    static void on_insecure_content(WebKitWebView*, WebKitInsecureContentEvent, gpointer user) {
        auto* self = static_cast<GtkWebAuthSession*>(user);
        self->insecure_content_ = true;
        self->show_committed();
    }

    // Full screen and script dialogs (alert, confirm, prompt, leaving the page) are refused:
    // nothing the page draws may pass for the window around it.
    static gboolean on_refused(WebKitWebView*, gpointer) { return TRUE; }
    static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer) { return TRUE; }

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
    // last reference does); its web context goes with it, and with that its network process.
    void forget_window() {
        open_sessions().erase(this);
        if (window_ != nullptr) g_signal_handlers_disconnect_by_data(window_, this);
        if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
        window_ = nullptr;
        stack_ = nullptr;
        view_ = nullptr;
        host_label_ = state_label_ = state_icon_ = failure_label_ = detail_label_ = nullptr;
        g_clear_object(&context_);
    }

    void close_window() {
        if (window_ == nullptr) return;
        GtkWidget* w = window_;
        forget_window();
        gtk_widget_destroy(w);
    }

    std::function<GtkWindow*()> parent_;
    std::string data_dir_;
    std::vector<TrustedCertificate> trusted_;  // certificates held while the session lives
    std::string scheme_;
    std::function<void(std::optional<std::string>, std::optional<int>)> done_;
    WebKitWebContext* context_ = nullptr;  // this sign-in's; the view holds it too
    GtkWidget* window_ = nullptr;
    GtkWidget* stack_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* host_label_ = nullptr;
    GtkWidget* state_label_ = nullptr;
    GtkWidget* state_icon_ = nullptr;
    GtkWidget* failure_label_ = nullptr;
    GtkWidget* detail_label_ = nullptr;
    bool insecure_content_ = false;
    guint close_source_ = 0;  // the pending close after an answer
};

}  // namespace

std::unique_ptr<WebAuthSession> make_web_auth_session(App& app, std::string data_dir,
                                                      std::vector<TrustedCertificate> trusted) {
    App* handle = &app;
    return std::make_unique<GtkWebAuthSession>(
        [handle]() -> GtkWindow* {
            auto* shell = dynamic_cast<GtkShell*>(handle);
            return shell != nullptr ? shell->gtk_window("main") : nullptr;
        },
        std::move(data_dir), std::move(trusted));
}

std::unique_ptr<WebAuthSession> make_web_auth_session(GtkWindow* parent, std::string data_dir,
                                                      std::vector<TrustedCertificate> trusted) {
    return std::make_unique<GtkWebAuthSession>([parent] { return parent; }, std::move(data_dir),
                                               std::move(trusted));
}

void end_web_auth_sessions() {
    const auto sessions = open_sessions();  // each end() leaves the set
    for (GtkWebAuthSession* session : sessions) session->end();
}

}  // namespace zentoka::shell

/*
 * Runs a GTK application whose windows are WebKit views showing pages served from the program's
 * own assets. Builder checks the configuration and makes the GtkShell; run() enters the main loop,
 * where the first activation creates the windows, runs setup and then serves the commands that
 * queued up meanwhile. Commands arrive as ipc requests or script messages, go to one handler, and
 * are answered on the main thread through PendingAnswer or PendingReply. Events travel the other
 * way through emit() and deliver(), filtered by each window's subscriptions. Calls deferred by the
 * shell check alive_, which the destructor drops first.
 */
#include "shell/gtk_shell.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <exception>
#include <expected>
#include <utility>

#include "platform/handoff.hpp"
#include "platform/x11_focus.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/embedded.hpp"
#include "shell/web_auth.hpp"

namespace zentoka::shell {

namespace {

constexpr std::string_view app_prefix = "app://localhost/";
// The script message handler of the windows' pages: window.webkit.messageHandlers.<this>.
constexpr const char* script_handler = "zentoka";

// A status without a case of its own gets the text of a 500, so an answer with a new status needs
// its line here as well.
std::string_view reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Payload Too Large";
        default:
            return "Internal Server Error";
    }
}

// Finishes a scheme request with a complete response. Main thread only.
void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
            std::initializer_list<std::pair<const char*, std::string_view>> extra_headers) {
    // g_bytes_new copies the body, and the stream and the response take their own references, so
    // the local ones can be dropped at the end even though the engine reads the response after
    // this function has returned.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    // The C calls need a terminated string, which a string_view does not promise, so the views are
    // copied into strings first.
    const std::string reason_text(reason(status));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), reason_text.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // An empty type sends no Content-Type at all; the 204 answer to a preflight in handle_ipc()
    // uses this.
    if (!content_type.empty()) {
        const std::string type(content_type);
        soup_message_headers_replace(headers, "Content-Type", type.c_str());
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
    }
    for (const auto& [name, value] : extra_headers) {
        const std::string text(value);
        soup_message_headers_append(headers, name, text.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

// Every ipc answer carries these, or the page sees a failed load instead of the answer.
void finish_ipc(WebKitURISchemeRequest* request, const bridge::HttpAnswer& answer) {
    finish(request, answer.status, answer.content_type, answer.body,
           {{"Access-Control-Allow-Origin", bridge::app_origin}, {"Cache-Control", "no-store"}});
}

// One command request waiting for its answer. The answer may come from any thread; the request
// is finished on the main thread, and only while its web view still exists.
class PendingAnswer {
public:
    // The request is kept alive by a reference of its own, but the view is held only weakly: a
    // command that takes long must not keep a closed window's view in memory.
    PendingAnswer(WebKitURISchemeRequest* request, WebKitWebView* view)
        : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {
        g_weak_ref_init(&view_, view);
    }
    // post() takes the request out of request_, so a request still here means that nothing has
    // been sent. The shared pointers in the handler's copies of Respond decide when this runs,
    // possibly on another thread, which post() allows for.
    ~PendingAnswer() {
        // A handler that dropped its Respond without calling it still gets the page an answer.
        if (request_ != nullptr) {
            post(bridge::failure(500, "The command ended without an answer."));
        }
        g_weak_ref_clear(&view_);
    }
    PendingAnswer(const PendingAnswer&) = delete;
    PendingAnswer& operator=(const PendingAnswer&) = delete;

    void answer(bridge::HttpAnswer answer) {
        // The exchange lets exactly one caller through even when two threads answer at once. It
        // also covers a handler that answers and then throws: the 500 sent by the catch block in
        // handle_ipc() is dropped here.
        if (answered_.exchange(true)) return;  // answered once already
        post(std::move(answer));
    }

private:
    // Everything the main thread needs to finish the request, independent of the PendingAnswer,
    // which may be destroyed before the job runs. It owns the request reference that post() moves
    // into it.
    struct Job {
        WebKitURISchemeRequest* request;
        GWeakRef view;
        bridge::HttpAnswer answer;
    };

    void post(bridge::HttpAnswer answer) {
        auto* job = new Job{std::exchange(request_, nullptr), {}, std::move(answer)};
        GObject* view = static_cast<GObject*>(g_weak_ref_get(&view_));
        // A GWeakRef is registered by its address, so the job's one is initialised in place on the
        // heap instead of being copied from view_. g_weak_ref_get returned a strong reference, or
        // null if the view is gone, and that reference is given back right after.
        g_weak_ref_init(&job->view, view);
        if (view != nullptr) g_object_unref(view);
        // Called on the thread that owns the main context, this runs the callback at once, so the
        // page's request can be finished before answer() returns. From another thread it becomes a
        // source that the main loop runs later.
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* j = static_cast<Job*>(data);
                // The strong reference keeps the view alive while the request is finished. If the
                // view has gone, no answer is sent and the request is just released below.
                if (GObject* v = static_cast<GObject*>(g_weak_ref_get(&j->view)); v != nullptr) {
                    finish_ipc(j->request, j->answer);
                    g_object_unref(v);
                }
                return G_SOURCE_REMOVE;
            },
            job,
            [](gpointer data) {
                // This runs after the callback whether or not the view was still there, so the
                // request and the job are released on either path.
                auto* j = static_cast<Job*>(data);
                g_weak_ref_clear(&j->view);
                g_object_unref(j->request);
                delete j;
            });
    }

    WebKitURISchemeRequest* request_;
    GWeakRef view_;
    std::atomic<bool> answered_{false};
};

// Changes only the ASCII letters and ignores the locale, which is what header names need:
// "X-Account-Id" becomes "x-account-id", and bytes outside A to Z stay as they are.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Collects the request's headers under lower-case names, so that handle_ipc() can look up "origin"
// or "content-type" however the engine spelled them. A request without headers gives an empty map.
std::map<std::string, std::string> request_headers(WebKitURISchemeRequest* request) {
    std::map<std::string, std::string> out;
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (headers == nullptr) return out;
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
            auto& map = *static_cast<std::map<std::string, std::string>*>(data);
            auto [it, inserted] = map.try_emplace(lower(name), value);
            // A header that appears more than once is joined in the order it was sent: the values
            // "a" and "b" become "a, b".
            if (!inserted) it->second += std::string(", ") + value;
        },
        &out);
    return out;
}

// Kept apart because the page gets a different status for each: 413 for TooLarge and 400 for
// Unreadable.
enum class BodyFault : std::uint8_t { TooLarge, Unreadable };

// Reads the request body a piece at a time, stopping as soon as it is over `limit`.
std::expected<std::string, BodyFault> request_body(WebKitURISchemeRequest* request, std::size_t limit) {
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    std::string body;
    if (stream == nullptr) return body;  // no body, or an empty one
    std::expected<std::string, BodyFault> out;
    char buffer[64 * 1024];
    for (;;) {
        GError* error = nullptr;
        const gssize n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, &error);
        if (n < 0) {
            g_clear_error(&error);
            out = std::unexpected(BodyFault::Unreadable);
            break;
        }
        if (n == 0) {
            out = std::move(body);
            break;
        }
        // Written as a subtraction so that it cannot overflow. It cannot go below zero either,
        // since body never grows past the limit: with a limit of 100 and 60 bytes held, a piece of
        // 40 is taken and one of 41 is refused.
        if (static_cast<std::size_t>(n) > limit - body.size()) {
            out = std::unexpected(BodyFault::TooLarge);
            break;
        }
        body.append(buffer, static_cast<std::size_t>(n));
    }
    // The request handed over its own reference to the stream. Each way out of the loop is a
    // break, not a return, so that the reference is released here.
    g_object_unref(stream);
    return out;
}

// One settings object for both views: a small local app that needs no media, WebGL, web audio
// or page cache. Painting stays in the web process on the CPU without a compositor
// of its own: on the software renderers many desktops have, GL compositing costs more CPU
// and memory at rest than it saves, and these pages animate only small, slow things.
WebKitSettings* resident_settings() {
    // The caller owns the returned reference; the shell keeps it in settings_ and releases it in
    // its destructor, after the views that use it have been destroyed.
    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    webkit_settings_set_enable_mediasource(settings, FALSE);
    webkit_settings_set_enable_encrypted_media(settings, FALSE);
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_site_specific_quirks(settings, FALSE);
    return settings;
}

// Whether this process still has a child process, running or not yet reaped.
bool has_child_processes() {
    // Goes through the numeric names in /proc and compares each process's parent id with ours, as
    // text. If /proc cannot be opened the answer is false, so end_engine_processes() then stops
    // waiting at once.
    const std::string self = std::to_string(::getpid());
    GDir* proc = g_dir_open("/proc", 0, nullptr);
    if (proc == nullptr) return false;
    bool found = false;
    while (const char* name = g_dir_read_name(proc)) {
        if (name[0] < '0' || name[0] > '9') continue;
        gchar* stat = nullptr;
        // A process can end between the listing and this read; it is simply skipped.
        if (!g_file_get_contents((std::string("/proc/") + name + "/stat").c_str(), &stat, nullptr, nullptr))
            continue;
        // "pid (comm) state ppid ...": the command name may hold spaces and parentheses.
        const std::string_view text(stat);
        // The fields after the name hold no parentheses, so the last one closes the name. In "812
        // (a (b) c) S 640 812" it is followed by a space, the one-letter state and another space,
        // so the parent id starts four characters after it: the rest is "640 812" and the part
        // before the space is "640".
        const auto close = text.rfind(')');
        if (close != std::string_view::npos && close + 4 < text.size()) {
            const auto rest = text.substr(close + 4);
            found = rest.substr(0, rest.find(' ')) == self;
        }
        g_free(stat);
        if (found) break;
    }
    g_dir_close(proc);
    return found;
}

// GApplication wants a dotted name. An identifier such as "my-notes" has no dot and becomes
// "org.zentoka.my-notes"; one with a space stays invalid even with the prefix and falls back to
// the fixed id. The id is also what a second launch uses to find the running one, so changing this
// mapping changes which launches meet.
std::string application_id(const std::string& identifier) {
    if (g_application_id_is_valid(identifier.c_str())) return identifier;
    std::string id = "org.zentoka." + identifier;
    return g_application_id_is_valid(id.c_str()) ? id : "org.zentoka.app";
}

}  // namespace

// The answer owed to a command called by script message. As with a scheme request, the answer
// may come from any thread and is sent on the main thread; a command that drops its answer
// still gets the page one.
class PendingReply {
public:
    // Holds the script context as well as the reply, because a successful answer is a string value
    // that has to be created in that context.
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
        : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
    // A reply still held here was never sent, since post() empties reply_. The script's promise
    // would otherwise stay unsettled.
    ~PendingReply() {
        if (reply_ != nullptr) post(commands::Reply::error("The command ended without an answer."));
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void answer(commands::Reply reply) {
        // The same rule as in PendingAnswer: the first answer wins, and the error sent after a
        // handler has answered and then thrown goes nowhere.
        if (answered_.exchange(true)) return;  // answered once already
        post(std::move(reply));
    }

private:
    struct Job {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        commands::Reply answer;
    };

    // The page gets the answer's JSON text, or a failure with the error text as its message.
    void post(commands::Reply answer) {
        // Both references move into the job, so this object can go away while the job still waits
        // for the main loop. The JavaScriptCore and WebKit calls are made only in the job's
        // callback.
        auto* job =
            new Job{std::exchange(reply_, nullptr), std::exchange(context_, nullptr), std::move(answer)};
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* j = static_cast<Job*>(data);
                if (j->answer.ok) {
                    JSCValue* text = jsc_value_new_string(j->context, j->answer.body.c_str());
                    webkit_script_message_reply_return_value(j->reply, text);
                    g_object_unref(text);
                } else {
                    webkit_script_message_reply_return_error_message(j->reply, j->answer.body.c_str());
                }
                return G_SOURCE_REMOVE;
            },
            job,
            [](gpointer data) {
                // Gives back the two references taken in the constructor, once the callback has
                // used them.
                auto* j = static_cast<Job*>(data);
                webkit_script_message_reply_unref(j->reply);
                g_object_unref(j->context);
                delete j;
            });
    }

    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::atomic<bool> answered_{false};
};

// --- Builder -------------------------------------------------------------------------------

Builder& Builder::setup(SetupHandler handler) {
    setup_ = std::move(handler);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHandler handler) {
    window_event_ = std::move(handler);
    return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
    command_ = std::move(handler);
    return *this;
}

Builder& Builder::hotkey_plugin(HotKeyHandler handler) {
    hotkey_ = std::move(handler);
    return *this;
}

// Refuses a configuration the shell could not work with before touching the display. Handlers are
// copied into the shell, so the builder keeps its own.
std::expected<std::unique_ptr<App>, std::string> Builder::build(Config config) {
    if (config.identifier.empty()) return std::unexpected("the configuration has no identifier");
    if (config.windows.empty()) return std::unexpected("the configuration has no windows");
    // Windows are looked up by label and find() returns the first match, so a second window with
    // the same label could never be reached. Each label is compared with those before it, which
    // covers every pair once.
    for (std::size_t i = 0; i < config.windows.size(); ++i) {
        const auto& label = config.windows[i].label;
        if (label.empty()) return std::unexpected("a window has no label");
        for (std::size_t j = 0; j < i; ++j) {
            if (config.windows[j].label == label) return std::unexpected("two windows are labelled " + label);
        }
    }
    // Unlike gtk_init, this returns instead of ending the process when there is no display, so the
    // caller gets the error text. It must come before the shell, whose constructor asks for the
    // default GtkSettings.
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");
    auto shell = std::make_unique<GtkShell>(std::move(config), setup_, window_event_, command_);
    if (hotkey_) shell->set_hotkey_handler(hotkey_);
    return shell;
}

// --- GtkShell ------------------------------------------------------------------------------

GtkShell::GtkShell(Config config, SetupHandler setup, WindowEventHandler window_event, CommandHandler command)
    : config_(std::move(config)),
      setup_(std::move(setup)),
      window_event_(std::move(window_event)),
      command_(std::move(command)),
      app_id_(application_id(config_.identifier)) {
    // Members are initialised in the order the class declares them, so config_ has to be declared
    // before app_id_, which is worked out from it. The application is unique per id: a second
    // launch passes its activation to the first one, where on_activate() reports it as Reopen.
    application_ = gtk_application_new(app_id_.c_str(), G_APPLICATION_DEFAULT_FLAGS);
    g_signal_connect(application_, "activate", G_CALLBACK(on_activate), this);

    // Persistent storage, so the pages' localStorage outlives a run.
    const std::string base = data_dir() + "/webkit";
    const std::string data = base + "/data";
    const std::string cache = base + "/cache";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    // The context keeps its own reference to the manager, so the local one can go.
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    // The engine's memory cache stays on: without it every element that shows one of our pictures
    // (the mark on each lock screen, the sidebar, the quick panel) fetches and decodes it anew,
    // and each decoded copy stays until its detached element is collected, which on a run of
    // locks and unlocks is megabytes per cycle. Our assets never change while the program runs.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

    // The pages themselves come through "app" and their commands through "ipc". Both callbacks get
    // this shell as a plain pointer.
    webkit_web_context_register_uri_scheme(context_, "app", on_app_request, this, nullptr);
    webkit_web_context_register_uri_scheme(context_, "ipc", on_ipc_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // A page on "app" calls "ipc" across origins, which the engine allows only for a scheme
    // enabled for CORS. Being marked secure keeps the calls from being treated as mixed content.
    for (const char* scheme : {"app", "ipc"}) {
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }

    settings_ = resident_settings();
    caret_ = std::make_unique<CaretBlink>(gtk_settings_get_default());

    constexpr int icon_side = 32;
    // The icon has to be exactly 32 x 32 pixels of four bytes, 4096 in all. With any other size
    // the step is skipped and the windows get no icon from here.
    if (config_.icon_rgba.size() == static_cast<std::size_t>(icon_side * icon_side * 4)) {
        // The bytes are not copied: the pixbuf reads straight from config_.icon_rgba, which must
        // therefore not be changed or reallocated while the icon is in use.
        GBytes* bytes = g_bytes_new_static(config_.icon_rgba.data(), config_.icon_rgba.size());
        icon_ = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon_side, icon_side,
                                          icon_side * 4);
        g_bytes_unref(bytes);
        gtk_window_set_default_icon(icon_);
    }
}

GtkShell::~GtkShell() {
    // First of all, so that jobs still queued by emit(), quit() or run_on_main_after() find their
    // weak pointer empty and leave the shell alone. The hot keys go next, because their callback
    // holds this shell's plain pointer.
    alive_.reset();
    hotkeys_.reset();
    destroy_windows();
    // Requests that never got past setup are released without an answer; their windows are already
    // gone.
    for (auto* request : waiting_) g_object_unref(request);
    waiting_.clear();
    // Dropping a queued call drops its PendingReply, whose destructor sends the page an error.
    // That needs nothing from the shell.
    waiting_calls_.clear();
    if (icon_ != nullptr) g_object_unref(icon_);
    caret_.reset();
    g_object_unref(settings_);
    // Null when run() has been through end_engine_processes(), which already released the context;
    // still set when the shell is destroyed without having run.
    if (context_ != nullptr) g_object_unref(context_);
    g_object_unref(application_);
}

std::string GtkShell::data_dir() const {
    return std::string(g_get_user_data_dir()) + "/" + config_.identifier;
}

int GtkShell::run(RunEventHandler on_run_event) {
    run_event_ = std::move(on_run_event);
    // These arrive as main loop callbacks and not inside a signal handler, so ordinary GLib calls
    // are allowed in them.
    const guint term = g_unix_signal_add(SIGTERM, on_terminate_signal, this);
    const guint interrupt = g_unix_signal_add(SIGINT, on_terminate_signal, this);
    const guint hangup = g_unix_signal_add(SIGHUP, on_terminate_signal, this);
    const int status = g_application_run(G_APPLICATION(application_), 0, nullptr);
    g_source_remove(term);
    g_source_remove(interrupt);
    g_source_remove(hangup);
    // Exit is reported only after a setup that succeeded, so a handler never sees Exit without
    // having got past setup. A second launch that only passed its activation on is not ready
    // either and reports nothing.
    if (ready_ && run_event_) run_event_(*this, RunEvent::Exit);
    end_engine_processes();
    // g_application_run returns normally after a quit, even when start() quit because of a
    // failure, so the status recorded there takes precedence.
    return exit_status_ != 0 ? exit_status_ : status;
}

void GtkShell::end_engine_processes() {
    // The web process is ended while the views still exist, as the call needs one. Then the
    // windows go, then the sign-in sessions, and last the context, which everything before it may
    // still use.
    for (const auto& window : windows_) webkit_web_view_terminate_web_process(window->view);
    destroy_windows();
    // A sign-in window still open, and the web context of any sign-in, go the same way.
    end_web_auth_sessions();
    // The context owns the network process; without it that process ends too.
    g_clear_object(&context_);
    // Wait, a bounded time, until the engine's processes have ended and been reaped here:
    // one left running, or left for whoever adopts orphans, would outlive the program.
    const gint64 deadline = g_get_monotonic_time() + 3 * G_USEC_PER_SEC;
    // The loop below blocks until some source is ready. Without this tick, every 20 ms, a quiet
    // loop could sleep past the 3 second deadline and never look at /proc again. Turning the main
    // loop, not just sleeping, also lets GLib notice and reap the children that have ended.
    const guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (has_child_processes() && g_get_monotonic_time() < deadline)
        g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
}

// The source stays installed after the first signal, so that run() can still remove it by its id.
gboolean GtkShell::on_terminate_signal(gpointer self) {
    static_cast<GtkShell*>(self)->quit();
    return G_SOURCE_CONTINUE;
}

void GtkShell::on_activate(GApplication*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // Only the first activation starts the shell. One that comes while setup is still running, or
    // after a failed start, finds started_ set and ready_ not, and is ignored.
    if (!shell->started_) {
        shell->start();
    } else if (shell->ready_ && shell->run_event_) {
        // Another launch of the program while this one runs.
        shell->run_event_(*shell, RunEvent::Reopen);
    }
}

void GtkShell::start() {
    // Set before anything else: setup may turn the main loop, and an activation arriving then must
    // not start the shell a second time.
    started_ = true;
    install_quit_action();
    platform::x11_focus::watch();
    // The windows exist before setup runs, so setup can use them by label. Their pages begin to
    // load at once; commands they send before ready_ is set wait in the two queues.
    for (const auto& window : config_.windows) {
        if (!create_window(window)) {
            std::fprintf(stderr, "cannot create the window %s\n", window.label.c_str());
            exit_status_ = 1;
            g_application_quit(G_APPLICATION(application_));
            return;
        }
    }
    if (setup_) {
        std::expected<void, std::string> result;
        // The caller is GLib's C code, which an exception must not pass through. It is turned into
        // the same failure as an error returned by setup: a message, status 1 and the end of the
        // loop.
        try {
            result = setup_(*this);
        } catch (const std::exception& e) {
            result = std::unexpected(std::string(e.what()));
        }
        if (!result) {
            std::fprintf(stderr, "%s\n", result.error().c_str());
            exit_status_ = 1;
            destroy_windows();
            g_application_quit(G_APPLICATION(application_));
            return;
        }
    }
    // Set before the queues are emptied, so that a command arriving while a queued one is being
    // handled is served directly and not added to a list nobody will look at again.
    ready_ = true;
    // The list is taken out first, so the loop does not depend on a member that a handler could
    // cause to change.
    auto waiting = std::exchange(waiting_, {});
    for (auto* request : waiting) {
        handle_ipc(request);
        // Releases the reference taken when the request was queued. A command still being worked
        // on has its own, held by its PendingAnswer.
        g_object_unref(request);
    }
    // Queued script calls follow the queued requests. Each kind keeps its own order of arrival,
    // but the order between the two kinds is not kept.
    for (auto& call : std::exchange(waiting_calls_, {})) {
        handle_call(*call.window, std::move(call.command), std::move(call.args), call.reply);
    }
    if (run_event_) run_event_(*this, RunEvent::Ready);
}

// The application's quit action, on Ctrl+Q (the desktop's form of the design's Command-Q)
// and Meta+Q in every window of ours: the same way out as a quit from the desktop.
void GtkShell::install_quit_action() {
    GSimpleAction* action = g_simple_action_new("quit", nullptr);
    // The plus sign turns the lambda into a plain function pointer, which the G_CALLBACK cast
    // needs.
    g_signal_connect(action, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer self) {
                         static_cast<GtkShell*>(self)->quit();
                     }),
                     this);
    g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action));
    g_object_unref(action);
    static const char* const keys[] = {"<Control>q", "<Meta>q", nullptr};
    // The "app." prefix is how GTK names the actions of the application itself. The keys work in
    // windows that create_window() has attached to it with gtk_window_set_application().
    gtk_application_set_accels_for_action(application_, "app.quit", keys);
}

void GtkShell::add_bridge_script(WebKitUserContentManager* content) {
    const std::string script(bridge_script());
    // Injected at document start so that the bridge is there before any script of the page runs,
    // and into the top frame only. The two null lists mean no restriction by address.
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user_script);
    webkit_user_script_unref(user_script);
}

bool GtkShell::create_window(const WindowConfig& config) {
    // On the heap because the signal handlers below keep its plain address, which stays the same
    // when the pointer moves into windows_.
    auto window = std::make_unique<Window>();
    window->shell = this;
    window->config = config;

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (widget == nullptr) return false;
    GtkWindow* gtk = GTK_WINDOW(widget);
    // Ties the window to the application, which gives it the quit keys and makes it count among
    // the windows that keep the application running.
    gtk_window_set_application(gtk, application_);
    gtk_window_set_title(gtk, config.title.c_str());
    gtk_window_set_default_size(gtk, config.width, config.height);
    gtk_window_set_resizable(gtk, config.resizable ? TRUE : FALSE);
    if (config.min_size) {
        GdkGeometry geometry{};
        geometry.min_width = config.min_size->first;
        geometry.min_height = config.min_size->second;
        gtk_window_set_geometry_hints(gtk, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(gtk, config.decorations ? TRUE : FALSE);
    gtk_window_set_keep_above(gtk, config.always_on_top ? TRUE : FALSE);
    if (config.all_workspaces) gtk_window_stick(gtk);
    gtk_window_set_skip_taskbar_hint(gtk, config.skip_taskbar ? TRUE : FALSE);
    gtk_window_set_skip_pager_hint(gtk, config.skip_taskbar ? TRUE : FALSE);
    if (icon_ != nullptr) gtk_window_set_icon(gtk, icon_);

    // Transparent where the screen can show it: an RGBA visual needs a compositing manager,
    // without one the clear parts would be black.
    bool see_through = false;
    if (config.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(widget);
        GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
        if (visual != nullptr && gdk_screen_is_composited(screen)) {
            // The visual has to be set before the window is realized. App-paintable keeps GTK from
            // drawing the theme's background behind the clear page.
            gtk_widget_set_visual(widget, visual);
            gtk_widget_set_app_paintable(widget, TRUE);
            see_through = true;
        }
    }

    // The bridge script, and the message handler its commands come through (see bridge.js).
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    add_bridge_script(content);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, script_handler, nullptr);
    // The signal's detail after the two colons has to be the registered handler's name, so both
    // are built from script_handler.
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + script_handler).c_str(),
                     G_CALLBACK(on_script_call), window.get());
    window->content = content;

    // Every window after the first joins the first one's web process (the related view, which
    // also brings the context): one web process for the whole program.
    WebKitWebView* view = nullptr;
    if (windows_.empty()) {
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                            "user-content-manager", content, "settings", settings_, nullptr));
    } else {
        view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", windows_.front()->view,
                                            "user-content-manager", content, "settings", settings_, nullptr));
    }
    g_object_unref(content);  // the view holds it
    window->view = view;
    window->window = widget;
    if (config.transparent) {
        // Stays fully clear unless there is no compositor and the configuration names a colour
        // that parses. A colour that does not parse is reset to clear, whatever the parser left
        // behind.
        GdkRGBA fill{0, 0, 0, 0};
        // No compositor: the page's clear parts show this colour, not the theme's pale box.
        if (!see_through && !config.opaque_background.empty() &&
            !gdk_rgba_parse(&fill, config.opaque_background.c_str())) {
            fill = GdkRGBA{0, 0, 0, 0};
        }
        webkit_web_view_set_background_color(view, &fill);
    }
    // A non-resizable window takes its size from its content; the view asks for nothing.
    if (!config.resizable) gtk_widget_set_size_request(GTK_WIDGET(view), config.width, config.height);
    gtk_container_add(GTK_CONTAINER(widget), GTK_WIDGET(view));
    // Only the view is shown here. The window itself appears at the end, and only if the
    // configuration asks for it, so a hidden window still loads its page.
    gtk_widget_show(GTK_WIDGET(view));

    // Taken before the window moves into the list, after which the local pointer is empty.
    Window* raw = window.get();
    // Some handlers get the Window and others the shell. destroy_windows() disconnects by exactly
    // these data pointers, so a new connection has to use one of them on an object it covers, or
    // gain its own disconnect there.
    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), raw);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), raw);
    g_signal_connect(widget, "focus-in-event", G_CALLBACK(on_focus_in), raw);
    g_signal_connect(widget, "focus-out-event", G_CALLBACK(on_focus_out), raw);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), raw);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(view, "key-press-event", G_CALLBACK(on_input), this);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_input), this);
    if (config.file_drop) window->files = std::make_unique<PageFiles>(view);
    // Listed before the page is loaded, because handle_ipc() finds the calling window by its view
    // and answers 403 to one that is not in the list.
    windows_.push_back(std::move(window));

    const std::string uri = std::string(app_prefix) + config.url;
    webkit_web_view_load_uri(view, uri.c_str());
    if (config.visible) gtk_widget_show(widget);
    return true;
}

void GtkShell::destroy_windows() {
    // The list is emptied first, so a lookup made during the teardown finds no window that is half
    // gone.
    auto windows = std::exchange(windows_, {});
    for (auto& window : windows) {
        // Handlers go before the widget is destroyed. With them connected, the destroy signal
        // would reach on_destroy(), and focus changes caused by the teardown would be reported as
        // events. The Window objects themselves are freed when the local list goes out of scope.
        g_signal_handlers_disconnect_by_data(window->window, window.get());
        g_signal_handlers_disconnect_by_data(window->view, window.get());
        g_signal_handlers_disconnect_by_data(window->view, this);
        g_signal_handlers_disconnect_by_data(window->content, window.get());
        window->files.reset();
        gtk_widget_destroy(window->window);
    }
}

// Null when no window has the label, which the public window calls rely on to ignore labels they
// do not know.
GtkShell::Window* GtkShell::find(std::string_view label) const {
    for (const auto& window : windows_) {
        if (window->config.label == label) return window.get();
    }
    return nullptr;
}

// Identifies the window behind a request by its view. Null covers both a request without a view
// and a view that is not one of the listed windows.
GtkShell::Window* GtkShell::find(WebKitWebView* view) const {
    if (view == nullptr) return nullptr;
    for (const auto& window : windows_) {
        if (window->view == view) return window.get();
    }
    return nullptr;
}

WebKitWebView* GtkShell::web_view(std::string_view label) const {
    const Window* window = find(label);
    return window ? window->view : nullptr;
}

GtkWindow* GtkShell::gtk_window(std::string_view label) const {
    const Window* window = find(label);
    return window ? GTK_WINDOW(window->window) : nullptr;
}

// --- window events -----------------------------------------------------------------------------

void GtkShell::window_event(Window& window, WindowEvent event, bool& prevent_close) {
    if (!window_event_) return;
    const std::string label = window.config.label;  // the handler may destroy the window
    // These events come from GTK signal handlers, C code that an exception must not cross. After
    // one, prevent_close keeps whatever value the handler had set by then.
    try {
        window_event_(*this, label, event, prevent_close);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "window event handler: %s\n", e.what());
    }
}

gboolean GtkShell::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    bool prevent = false;
    window->shell->window_event(*window, WindowEvent::CloseRequested, prevent);
    // TRUE stops GTK from closing the window. FALSE lets GTK destroy it, which leads to
    // on_destroy(). Only the local flag is read here, because the handler may already have
    // destroyed the window.
    return prevent ? TRUE : FALSE;
}

void GtkShell::on_destroy(GtkWidget*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    auto& windows = window->shell->windows_;
    // Frees the Window that data points to, so nothing may use it after this. This is the path for
    // a window destroyed by GTK or by a handler; destroy_windows() disconnects it first.
    std::erase_if(windows, [&](const auto& w) { return w.get() == window; });
}

gboolean GtkShell::on_input(GtkWidget*, GdkEvent*, gpointer self) {
    // Counts a key press or click as activity for the caret. Returning FALSE passes the event on,
    // so the page still gets it.
    static_cast<GtkShell*>(self)->caret_->woke();
    return FALSE;
}

gboolean GtkShell::on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    // Before the event is reported, since the handler may destroy the window and this pointer with
    // it.
    window->shell->caret_->woke();
    // window_event() wants a flag for every event, but only a close request can be held back, so
    // the value is discarded.
    bool unused = false;
    window->shell->window_event(*window, WindowEvent::Focused, unused);
    return FALSE;
}

gboolean GtkShell::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto* window = static_cast<Window*>(data);
    // A key grab (the hot key held) does not take the focus from the window.
    if (platform::x11_focus::lost_to_grab()) return FALSE;
    bool unused = false;
    window->shell->window_event(*window, WindowEvent::Blurred, unused);
    return FALSE;
}

// --- navigation ----------------------------------------------------------------------------

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer) {
    // TRUE means the decision has been made here, FALSE leaves it to WebKit's default. New windows
    // are refused outright, while other kinds, such as decisions about a response, take the
    // default.
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(navigation);
            WebKitURIRequest* request = webkit_navigation_action_get_request(action);
            const char* uri = webkit_uri_request_get_uri(request);
            // The windows only ever show the app's own pages.
            if (uri != nullptr && std::string_view(uri).starts_with(app_prefix)) {
                webkit_policy_decision_use(decision);
            } else {
                webkit_policy_decision_ignore(decision);
            }
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        default:
            return FALSE;
    }
}

// With no view returned, a page's attempt to open a window comes to nothing, even where
// on_decide_policy() was not asked.
GtkWidget* GtkShell::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Without the reset, the counts of the old document would survive a reload, and deliver() would
// keep running script for events the new page never asked for.
void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // A new document starts with no listeners of its own.
    if (event == WEBKIT_LOAD_STARTED) static_cast<Window*>(data)->subscriptions.clear();
}

gboolean GtkShell::on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // Camera, location, notifications and the like are all refused. TRUE tells WebKit that the
    // request has been dealt with.
    webkit_permission_request_deny(request);
    return TRUE;
}

// --- the page scheme -----------------------------------------------------------------------

void GtkShell::on_app_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // A request for which the engine gives no method is taken as a GET.
    if (method != nullptr && std::string_view(method) != "GET") {
        finish(request, 405, "text/plain; charset=utf-8", "method not allowed", {});
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    // The host has to be exactly localhost, with or without a slash after it; another host gets
    // the same 404 as a missing asset. A missing path is looked up as "/".
    const Asset* asset = uri.starts_with(app_prefix) || uri == "app://localhost"
                             ? assets::find(shell->config_.assets, path != nullptr ? path : "/")
                             : nullptr;
    if (asset == nullptr) {
        finish(request, 404, "text/plain; charset=utf-8", "not found", {});
        return;
    }
    // Assets are stored compressed and unpacked anew for each request. A failure is answered with
    // a 500 that carries the error's text.
    auto bytes = assets::decompress(asset->brotli);
    if (!bytes) {
        finish(request, 500, "text/plain; charset=utf-8", std::string(assets::text(bytes.error())), {});
        return;
    }
    const std::string_view type = assets::content_type(asset->path);
    // The policy is sent with documents only, since it is the document's policy that governs the
    // scripts, styles and pictures it loads.
    if (assets::is_document(asset->path)) {
        finish(request, 200, type, std::move(*bytes),
               {{"Content-Security-Policy", shell->config_.content_security_policy}});
    } else {
        finish(request, 200, type, std::move(*bytes), {});
    }
}

// --- the command bridge --------------------------------------------------------------------

void GtkShell::on_ipc_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    // A waiting request is kept by a reference of its own, which start() releases after serving
    // it, or the destructor if setup never succeeds.
    if (!shell->ready_) {
        // Nothing is served before setup has returned.
        shell->waiting_.push_back(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)));
        return;
    }
    shell->handle_ipc(request);
}

void GtkShell::handle_ipc(WebKitURISchemeRequest* request) {
    // The calling window comes from the web view that sent the request, never from the page.
    Window* window = find(webkit_uri_scheme_request_get_web_view(request));
    const auto headers = request_headers(request);
    const auto origin_it = headers.find("origin");
    // A missing Origin header stays distinct from an empty one, and bridge::origin_allowed()
    // decides what either means.
    const std::optional<std::string> origin =
        origin_it == headers.end() ? std::nullopt : std::optional<std::string>(origin_it->second);
    // Checked before the method, so that a preflight from an origin that is not allowed gets a 403
    // and no permissions.
    if (window == nullptr || !bridge::origin_allowed(origin)) {
        finish_ipc(request, bridge::failure(403, "forbidden"));
        return;
    }

    const char* method_text = webkit_uri_scheme_request_get_http_method(request);
    const std::string_view method = method_text != nullptr ? method_text : "GET";
    // The engine asks this before a POST that carries headers of our own. A header the pages send
    // has to be in the list below, or the engine blocks the POST itself. The page may reuse the
    // answer for 600 seconds, which is ten minutes.
    if (method == "OPTIONS") {
        finish(request, 204, "", "",
               {{"Access-Control-Allow-Origin", bridge::app_origin},
                {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                {"Access-Control-Allow-Headers",
                 "Content-Type, x-account-id, x-import-password, x-zentoka-body"},
                {"Access-Control-Max-Age", "600"}});
        return;
    }
    if (method != "POST") {
        finish_ipc(request, bridge::failure(405, "method not allowed"));
        return;
    }

    const auto name = bridge::command_name(webkit_uri_scheme_request_get_uri(request));
    if (!name) {
        finish_ipc(request, bridge::failure(404, "unknown command"));
        return;
    }
    // Only a body the bridge script made plain is read (see bridge::body_mark_header).
    const auto mark = headers.find(std::string(bridge::body_mark_header));
    // Decided before the body is read, so a request without the mark costs no more than its
    // headers.
    if (mark == headers.end() || mark->second != bridge::body_mark_value) {
        finish_ipc(request, bridge::failure(400, "the request did not come through the bridge"));
        return;
    }
    // The kind of command is settled before the body is read because it sets the size limit.
    // Platform commands are then answered directly in handle_platform() and never reach the
    // program's handler.
    const bool platform = bridge::is_platform_command(*name);
    auto body = request_body(request, platform ? bridge::max_platform_body : bridge::max_body);
    if (!body) {
        finish_ipc(request, body.error() == BodyFault::TooLarge
                                ? bridge::failure(413, "the request is too large")
                                : bridge::failure(400, "the request body cannot be read"));
        return;
    }
    if (platform) {
        handle_platform(*window, request, *name, *body);
        return;
    }
    if (!command_) {
        finish_ipc(request, bridge::failure(404, bridge::naming("unknown command", *name)));
        return;
    }

    commands::Request command;
    // The label comes from the window that was found, so a page cannot name another window as the
    // caller.
    command.window = window->config.label;
    command.command = *name;
    const auto type_it = headers.find("content-type");
    command.content_type = bridge::body_type(type_it == headers.end() ? "" : type_it->second);
    command.body = std::move(*body);
    command.headers = headers;

    // Shared because Respond can be copied and kept by the handler. When the last copy goes
    // unused, the PendingAnswer's destructor answers the page. The copy held here lasts until the
    // end of the function, so the catch block can still answer.
    auto pending = std::make_shared<PendingAnswer>(request, window->view);
    commands::Respond respond = [pending](commands::Reply reply) { pending->answer(bridge::frame(reply)); };
    try {
        command_(*this, std::move(command), std::move(respond));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "command handler: %s\n", e.what());
        pending->answer(bridge::failure(500, "The command failed."));
    }
}

// A command called by script message: the array [name, JSON text of the arguments]. Only the
// windows' own content managers carry the handler, so the window is the one the call came in
// on; the page must still be the app's own.
gboolean GtkShell::on_script_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer data) {
    auto* window = static_cast<Window*>(data);
    // Created before the checks, so that each refusal below can go through it and the page's
    // promise is settled on every path.
    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    // The handler stays registered whatever the view shows, so the address is checked on each
    // call. A view with no address yet is refused too.
    const char* uri = webkit_web_view_get_uri(window->view);
    if (uri == nullptr || !std::string_view(uri).starts_with(app_prefix)) {
        pending->answer(commands::Reply::error("forbidden"));
        return TRUE;
    }
    // Gives nothing for an element that is not a string. An index past the end yields undefined
    // and so gives nothing as well: for ["save"] the name is "save" and the arguments are missing,
    // and the call is refused.
    const auto text_at = [value](guint index) -> std::optional<std::string> {
        JSCValue* item = jsc_value_object_get_property_at_index(value, index);
        std::optional<std::string> text;
        if (jsc_value_is_string(item)) {
            gchar* chars = jsc_value_to_string(item);
            text = chars;
            g_free(chars);
        }
        g_object_unref(item);
        return text;
    };
    std::optional<std::string> name;
    std::optional<std::string> args;
    // A message of another type leaves both values unset and is refused by the check that follows.
    if (jsc_value_is_array(value)) {
        name = text_at(0);
        args = text_at(1);
    }
    if (!name || !args) {
        pending->answer(commands::Reply::error("the call is not a command"));
        return TRUE;
    }
    if (!bridge::valid_command_name(*name)) {
        pending->answer(commands::Reply::error("unknown command"));
        return TRUE;
    }
    if (bridge::is_platform_command(*name)) {  // they only come as requests
        pending->answer(commands::Reply::error(bridge::naming("unknown command", *name)));
        return TRUE;
    }
    // The same limit as for a command sent by request; text of exactly that size is still
    // accepted.
    if (args->size() > bridge::max_body) {
        pending->answer(commands::Reply::error("the request is too large"));
        return TRUE;
    }
    GtkShell& shell = *window->shell;
    if (!shell.ready_) {
        // Nothing is served before setup has returned.
        shell.waiting_calls_.push_back({window, std::move(*name), std::move(*args), std::move(pending)});
        return TRUE;
    }
    // The TRUE returned on all paths says that the reply is taken care of, even when it is sent
    // only after this function has returned.
    shell.handle_call(*window, std::move(*name), std::move(*args), pending);
    return TRUE;
}

void GtkShell::handle_call(Window& window, std::string command, std::string args,
                           const std::shared_ptr<PendingReply>& reply) {
    // The second half of the way for script calls, used both directly and for those queued before
    // setup finished. It mirrors the end of handle_ipc(), except that there are no headers to pass
    // on.
    if (!command_) {
        reply->answer(commands::Reply::error(bridge::naming("unknown command", command)));
        return;
    }
    commands::Request request;
    request.window = window.config.label;
    request.command = std::move(command);
    // Fixed, because the bridge sends the arguments of such a call as JSON text.
    request.content_type = "application/json";
    request.body = std::move(args);
    commands::Respond respond = [reply](commands::Reply answer) { reply->answer(std::move(answer)); };
    // The local reply pointer outlives a thrown handler, so the error can still be sent. If the
    // handler had already answered, answer() ignores it.
    try {
        command_(*this, std::move(request), std::move(respond));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "command handler: %s\n", e.what());
        reply->answer(commands::Reply::error("The command failed."));
    }
}

void GtkShell::handle_platform(Window& window, WebKitURISchemeRequest* request, const std::string& name,
                               const std::string& body) {
    const auto& permitted = config_.permitted_platform_commands;
    // The configured list comes first: a command that is not listed gets a 403 even if nothing
    // here knows it, while one that is listed but has no branch below gets a 404.
    if (std::find(permitted.begin(), permitted.end(), name) == permitted.end()) {
        finish_ipc(request, bridge::failure(403, bridge::naming("not permitted", name)));
        return;
    }
    GtkWindow* gtk = GTK_WINDOW(window.window);
    if (name == "plugin:event|listen" || name == "plugin:event|unlisten") {
        const auto event = bridge::event_argument(body);
        if (!event) {
            finish_ipc(request, bridge::failure(400, "invalid event name"));
            return;
        }
        if (name == "plugin:event|listen") {
            // Counts the listeners per event, starting from zero for a new name. After two listens
            // and one unlisten the count is 1 and the window still gets the event.
            ++window.subscriptions[*event];
        } else if (auto it = window.subscriptions.find(*event); it != window.subscriptions.end()) {
            // The entry is removed at zero because deliver() only asks whether it exists. An
            // unlisten for an event without an entry changes nothing and is still answered as a
            // success.
            if (--it->second <= 0) window.subscriptions.erase(it);
        }
    } else if (name == "plugin:window|hide") {
        gtk_widget_hide(window.window);
    } else if (name == "plugin:window|internal_toggle_maximize") {
        // For a window of fixed size this does nothing, and the page gets the same answer as when
        // it worked.
        if (window.config.resizable) {
            if (gtk_window_is_maximized(gtk)) {
                gtk_window_unmaximize(gtk);
            } else {
                gtk_window_maximize(gtk);
            }
        }
    } else if (name == "plugin:window|start_dragging") {
        // The press that started the drag is the page's; take the pointer where it is now.
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window.window));
        GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
        // The position is in the coordinates of the whole screen, as the move drag expects.
        // Without a pointer device no drag starts, but the command still succeeds.
        if (pointer != nullptr) {
            int x = 0;
            int y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(gtk, GDK_BUTTON_PRIMARY, x, y, GDK_CURRENT_TIME);
        }
    } else {
        finish_ipc(request, bridge::failure(404, bridge::naming("unknown command", name)));
        return;
    }
    // Each command that was carried out ends here, and the page reads the JSON null as a result
    // without a value.
    finish_ipc(request, {200, "application/json", "null"});
}

// --- Host ----------------------------------------------------------------------------------

void GtkShell::emit(std::string_view event, std::string payload_json, std::string_view window) {
    // May be called from any thread. The views are copied into strings, because the caller's text
    // can be gone when the job runs, and the job checks that the shell still exists before it
    // touches it.
    std::weak_ptr<int> alive = alive_;
    run_on_main([this, alive, event = std::string(event), payload = std::move(payload_json),
                 label = std::string(window)] {
        if (alive.lock()) deliver(event, payload, label);
    });
}

void GtkShell::deliver(const std::string& event, const std::string& payload_json, const std::string& label) {
    // GVariant strings must be UTF-8; such an event could not be parsed by the page either.
    if (!g_utf8_validate(event.data(), static_cast<gssize>(event.size()), nullptr) ||
        !g_utf8_validate(payload_json.data(), static_cast<gssize>(payload_json.size()), nullptr)) {
        return;
    }
    for (const auto& window : windows_) {
        // An empty label addresses every window; any other limits the event to the window of that
        // name.
        if (!label.empty() && window->config.label != label) continue;
        // A page without a listener for the event runs no script at all, which spares it needless
        // wake-ups.
        if (!window->subscriptions.contains(event)) continue;
        GVariantBuilder args;
        // The event and payload are passed as named arguments and not pasted into the script, so
        // quotes or line breaks in them need no escaping. The keys have to match the names used in
        // the script text below.
        g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&args, "{sv}", "event", g_variant_new_string(event.c_str()));
        g_variant_builder_add(&args, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
        static constexpr std::string_view body = "window.__zentoka.__emit(event, payload);";
        // The call takes over the floating arguments variant. Without a callback the script's
        // result, or its failure, is not looked at.
        webkit_web_view_call_async_javascript_function(
            window->view, body.data(), static_cast<gssize>(body.size()), g_variant_builder_end(&args),
            nullptr, nullptr, nullptr, nullptr, nullptr);
    }
}

void GtkShell::show_window(std::string_view label) {
    Window* window = find(label);
    if (window == nullptr) return;
    // Shown again where it was hidden: a window manager would otherwise place it anew.
    if (window->hidden_at && !gtk_widget_get_visible(window->window)) {
        gtk_window_move(GTK_WINDOW(window->window), window->hidden_at->first, window->hidden_at->second);
    }
    // The saved position serves a single showing. A window that is already visible is not moved,
    // but its saved position is cleared all the same.
    window->hidden_at.reset();
    gtk_widget_show(window->window);
}

void GtkShell::hide_window(std::string_view label) {
    Window* window = find(label);
    if (window == nullptr) return;
    // The position is read only while the window is visible, so hiding it a second time keeps the
    // place saved by the first.
    if (gtk_widget_get_visible(window->window)) {
        int x = 0;
        int y = 0;
        gtk_window_get_position(GTK_WINDOW(window->window), &x, &y);
        window->hidden_at = std::pair{x, y};
    }
    gtk_widget_hide(window->window);
}

void GtkShell::unminimize_window(std::string_view label) {
    if (Window* window = find(label)) gtk_window_deiconify(GTK_WINDOW(window->window));
}

void GtkShell::focus_window(std::string_view label) {
    // Presenting also shows a window that is hidden and restores one that is minimized, as well as
    // asking for the focus.
    if (Window* window = find(label)) gtk_window_present(GTK_WINDOW(window->window));
}

bool GtkShell::window_visible(std::string_view label) {
    const Window* window = find(label);
    return window != nullptr && gtk_widget_get_visible(window->window);
}

// --- screens, in physical pixels ----------------------------------------------------------
// GDK measures in application pixels: physical pixels divided by the integer scale, which X11
// applies to the whole screen alike.

namespace {

// Takes the first monitor's scale for the whole display. The result is at least 1, even without a
// display or monitor, so callers can divide by it.
int display_scale(GdkDisplay* display) {
    GdkMonitor* monitor = display != nullptr ? gdk_display_get_monitor(display, 0) : nullptr;
    return monitor != nullptr ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
}

// Reports the work area, which leaves out panels and docks, and not the full monitor. At scale 2
// an area at (0, 30) of 1280 x 690 becomes (0, 60) and 2560 x 1380.
Monitor physical(GdkMonitor* monitor) {
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return {{area.x * scale, area.y * scale, area.width * scale, area.height * scale},
            static_cast<double>(scale)};
}

}  // namespace

void GtkShell::set_window_size(std::string_view label, int width, int height) {
    Window* window = find(label);
    if (window == nullptr || width <= 0 || height <= 0) return;
    const int scale = display_scale(gtk_widget_get_display(window->window));
    // The division rounds down: at scale 2 a width of 801 becomes 400. A width of 1 would become
    // 0, which is no valid size, so it is raised to 1.
    const int w = std::max(1, width / scale);
    const int h = std::max(1, height / scale);
    // A window that is not resizable keeps its requested size, so ask for it both ways.
    gtk_widget_set_size_request(window->window, w, h);
    gtk_window_resize(GTK_WINDOW(window->window), w, h);
}

void GtkShell::set_window_position(std::string_view label, int x, int y) {
    Window* window = find(label);
    if (window == nullptr) return;
    const int scale = display_scale(gtk_widget_get_display(window->window));
    // Otherwise the next show_window() would move a hidden window back to where it was hidden,
    // undoing this placement.
    window->hidden_at.reset();  // placed anew on purpose
    gtk_window_move(GTK_WINDOW(window->window), x / scale, y / scale);
}

void GtkShell::center_window(std::string_view label) {
    Window* window = find(label);
    if (window == nullptr) return;
    // As in set_window_position(), the remembered place must not override the new one at the next
    // showing.
    window->hidden_at.reset();
    gtk_window_set_position(GTK_WINDOW(window->window), GTK_WIN_POS_CENTER);
}

std::optional<Point> GtkShell::cursor_position() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display != nullptr ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    // One check covers the whole chain, since a missing display or seat leaves the pointer null as
    // well.
    if (pointer == nullptr) return std::nullopt;
    int x = 0;
    int y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    const int scale = display_scale(display);
    // GDK's position is in whole application pixels, so at scale 2 the results are always even.
    return Point{x * scale, y * scale};
}

std::optional<Monitor> GtkShell::monitor_at(Point point) {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return std::nullopt;
    // The point comes in physical pixels and the monitors' geometry is in application pixels, so
    // the point is converted once before the comparison.
    const int scale = display_scale(display);
    const int x = point.x / scale;
    const int y = point.y / scale;
    // GDK answers the nearest monitor for a point off every screen; we want only the one there.
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        GdkRectangle geometry{};
        gdk_monitor_get_geometry(monitor, &geometry);
        // The right and lower edges are left out, so neighbouring monitors do not share a pixel:
        // with two monitors 1920 wide side by side, x = 1919 is on the first and x = 1920 on the
        // second.
        if (x >= geometry.x && x < geometry.x + geometry.width && y >= geometry.y &&
            y < geometry.y + geometry.height) {
            return physical(monitor);
        }
    }
    return std::nullopt;
}

std::optional<Monitor> GtkShell::primary_monitor() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = display != nullptr ? gdk_display_get_primary_monitor(display) : nullptr;
    // A desktop need not have a primary monitor, so callers have to be ready for no answer even
    // when screens exist.
    if (monitor == nullptr) return std::nullopt;
    return physical(monitor);
}

// --- the hot-key plug-in -------------------------------------------------------------------

void GtkShell::set_hotkey_handler(HotKeyHandler handler) {
    // The key callback reads hotkey_ at each event and not when it is created. Calling this again
    // replaces the X11HotKeys object, and with it the keys registered through the old one.
    hotkey_ = std::move(handler);
    hotkeys_ = std::make_unique<X11HotKeys>([this](const HotKey& key, KeyState state) {
        if (hotkey_) hotkey_(*this, key, state);
    });
}

std::expected<void, HotKeyError> GtkShell::register_hotkey(const HotKey& key) {
    // hotkeys_ exists only once a handler has been set, which Builder does when hotkey_plugin()
    // was given one.
    if (!hotkeys_) return std::unexpected(HotKeyError::NoPlugin);
    return hotkeys_->add(key);
}

void GtkShell::unregister_hotkeys() {
    if (hotkeys_) hotkeys_->remove_all();
}

// The function runs in a later turn of the main loop even when called on the main thread, so the
// caller finishes first. This is what lets a handler ask for quit() or emit() in the middle of its
// own work.
void GtkShell::run_on_main(std::function<void()> fn) {
    // An idle source, not g_main_context_invoke: that would run inline on the main thread.
    handoff::run_idle(nullptr, std::move(fn));
}

void GtkShell::run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) {
    // A main-loop timer, so no thread of ours sleeps through it; it does nothing once the shell
    // has gone.
    struct Job {
        std::weak_ptr<int> alive;
        std::function<void()> fn;
    };
    // A negative delay counts as zero, because the cast to an unsigned type would turn it into a
    // very long one. The job is owned by the timer, whose notify deletes it after the single run.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(std::max<std::chrono::milliseconds::rep>(delay.count(), 0)),
        [](gpointer data) -> gboolean {
            auto* job = static_cast<Job*>(data);
            // The function itself may hold plain pointers to the shell, so it is dropped unrun
            // once the shell has gone.
            if (job->alive.lock()) job->fn();
            return G_SOURCE_REMOVE;
        },
        new Job{alive_, std::move(fn)}, [](gpointer data) { delete static_cast<Job*>(data); });
}

// One turn that does not wait. It runs whatever is ready, including page commands and window
// events, so the caller has to expect its own handlers to be entered from here.
void GtkShell::turn_main_loop() { g_main_context_iteration(nullptr, FALSE); }

// Can be called from any thread and from inside a handler, since the actual quit waits for a later
// turn of the loop. It only ends g_application_run; run() then reports Exit while the windows
// still exist and takes everything down afterwards.
void GtkShell::quit() {
    std::weak_ptr<int> alive = alive_;
    run_on_main([this, alive] {
        if (alive.lock()) g_application_quit(G_APPLICATION(application_));
    });
}

}  // namespace zentoka::shell

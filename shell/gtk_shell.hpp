#pragma once
// The GTK 3 + WebKitGTK implementation of the shell. Only the shell itself and its window tests
// include this header; everything else goes through shell.hpp and host.hpp.

#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/caret_blink.hpp"
#include "shell/page_files.hpp"
#include "shell/shell.hpp"
#include "shell/x11_hotkeys.hpp"

namespace zentoka::shell {

// The answer owed to a command called by script message (defined with the shell).
class PendingReply;

class GtkShell final : public App {
public:
    GtkShell(Config config, SetupHandler setup, WindowEventHandler window_event, CommandHandler command);
    ~GtkShell() override;
    GtkShell(const GtkShell&) = delete;
    GtkShell& operator=(const GtkShell&) = delete;

    // App
    int run(RunEventHandler on_run_event) override;
    [[nodiscard]] std::string data_dir() const override;

    // Host
    void emit(std::string_view event, std::string payload_json, std::string_view window = {}) override;
    void show_window(std::string_view label) override;
    void hide_window(std::string_view label) override;
    void unminimize_window(std::string_view label) override;
    void focus_window(std::string_view label) override;
    [[nodiscard]] bool window_visible(std::string_view label) override;
    void set_window_size(std::string_view label, int width, int height) override;
    void set_window_position(std::string_view label, int x, int y) override;
    void center_window(std::string_view label) override;
    [[nodiscard]] std::optional<Point> cursor_position() override;
    [[nodiscard]] std::optional<Monitor> monitor_at(Point point) override;
    [[nodiscard]] std::optional<Monitor> primary_monitor() override;
    [[nodiscard]] std::expected<void, HotKeyError> register_hotkey(const HotKey& key) override;
    void unregister_hotkeys() override;
    void run_on_main(std::function<void()> fn) override;
    void run_on_main_after(std::chrono::milliseconds delay, std::function<void()> fn) override;
    void turn_main_loop() override;
    void quit() override;

    // Installs the hot-key plug-in with its handler (the Builder does this).
    void set_hotkey_handler(HotKeyHandler handler);

    // For the window tests: the pieces a test drives directly. Null for unknown labels.
    [[nodiscard]] WebKitWebView* web_view(std::string_view label) const;
    [[nodiscard]] GtkWindow* gtk_window(std::string_view label) const;
    [[nodiscard]] WebKitWebContext* web_context() const { return context_; }
    [[nodiscard]] const Config& config() const { return config_; }
    // Adds the command bridge's script to a page's content, to run before the page's own.
    static void add_bridge_script(WebKitUserContentManager* content);

private:
    struct Window {
        GtkShell* shell = nullptr;
        WindowConfig config;
        GtkWidget* window = nullptr;
        WebKitWebView* view = nullptr;
        // Where the window was when the program hid it, so it comes back there.
        std::optional<std::pair<int, int>> hidden_at;
        // Events this window's page listens to, with the number of its listeners.
        std::map<std::string, int, std::less<>> subscriptions;
        // The window's own: its calls arrive on it, so they tell which window sent them.
        WebKitUserContentManager* content = nullptr;
        // Files dropped on the window or pasted into it, for a window that takes them.
        std::unique_ptr<PageFiles> files;
    };

    // A command called by script message, waiting for setup to return.
    struct WaitingCall {
        Window* window;
        std::string command;
        std::string args;
        std::shared_ptr<PendingReply> reply;
    };

    static void on_activate(GApplication* app, gpointer self);
    static void on_app_request(WebKitURISchemeRequest* request, gpointer self);
    static void on_ipc_request(WebKitURISchemeRequest* request, gpointer self);
    static gboolean on_script_call(WebKitUserContentManager* content, JSCValue* value,
                                   WebKitScriptMessageReply* reply, gpointer window);
    static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer window);
    static void on_destroy(GtkWidget* widget, gpointer window);
    static gboolean on_focus_in(GtkWidget* widget, GdkEvent* event, gpointer window);
    static gboolean on_input(GtkWidget* widget, GdkEvent* event, gpointer self);
    static gboolean on_focus_out(GtkWidget* widget, GdkEvent* event, gpointer window);
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer self);
    static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window);
    static gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request,
                                          gpointer self);
    static gboolean on_terminate_signal(gpointer self);

    void start();
    void install_quit_action();
    [[nodiscard]] bool create_window(const WindowConfig& config);
    void handle_ipc(WebKitURISchemeRequest* request);
    void handle_call(Window& window, std::string command, std::string args,
                     const std::shared_ptr<PendingReply>& reply);
    void handle_platform(Window& window, WebKitURISchemeRequest* request, const std::string& name,
                         const std::string& body);
    void window_event(Window& window, WindowEvent event, bool& prevent_close);
    void deliver(const std::string& event, const std::string& payload_json, const std::string& label);
    [[nodiscard]] Window* find(std::string_view label) const;
    [[nodiscard]] Window* find(WebKitWebView* view) const;
    void destroy_windows();
    // Ends the engine's processes with the program: the windows' web process and the network
    // process, waited for until they are reaped.
    void end_engine_processes();

    Config config_;
    SetupHandler setup_;
    WindowEventHandler window_event_;
    CommandHandler command_;
    RunEventHandler run_event_;
    HotKeyHandler hotkey_;
    // Present once the plug-in is installed.
    std::unique_ptr<X11HotKeys> hotkeys_;
    std::string app_id_;
    GtkApplication* application_ = nullptr;
    WebKitWebContext* context_ = nullptr;
    WebKitSettings* settings_ = nullptr;
    // Starts and ends the caret's blinking with the input in the windows.
    std::unique_ptr<CaretBlink> caret_;
    GdkPixbuf* icon_ = nullptr;
    std::vector<std::unique_ptr<Window>> windows_;
    // Requests that arrived before setup returned; served right after it.
    std::vector<WebKitURISchemeRequest*> waiting_;
    std::vector<WaitingCall> waiting_calls_;
    bool started_ = false;
    bool ready_ = false;
    int exit_status_ = 0;
    // Closures queued for the main thread check it, so none runs on a shell that is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace zentoka::shell

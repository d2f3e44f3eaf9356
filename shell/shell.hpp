#pragma once
// The web-view application shell: GTK 3 windows with WebKitGTK views, the app:// page
// scheme, the ipc:// command bridge, events, and run and window events.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/ipc.hpp"
#include "host.hpp"
#include "shell/hotkey.hpp"

namespace zentoka::shell {

struct WindowConfig {
    std::string label;
    std::string url;  // page path, e.g. "index.html" or "index.html#quick"
    std::string title;
    int width = 800;
    int height = 600;
    std::optional<std::pair<int, int>> min_size;
    bool resizable = true;
    bool visible = true;
    bool decorations = true;
    bool transparent = false;
    // Where a transparent window cannot be (no compositing manager): the colour to fill it
    // with instead ("#rrggbb"), so its clear parts do not show as a box. Empty: the theme's.
    std::string opaque_background;
    bool always_on_top = false;
    bool all_workspaces = false;
    bool skip_taskbar = false;
    bool shadow = true;
    bool file_drop = true;
};

// One brotli-compressed page file, keyed by its absolute path ("/index.html").
struct Asset {
    std::string_view path;
    std::span<const std::uint8_t> brotli;
};

struct Config {
    std::string product_name;
    std::string identifier;
    std::string version;
    std::string description;
    std::vector<WindowConfig> windows;
    std::string content_security_policy;
    // Platform commands of the shell the pages may call ("plugin:window|hide", ...).
    std::vector<std::string> permitted_platform_commands;
    std::span<const Asset> assets;
    // Default window icon: 32 x 32 RGBA.
    std::span<const std::uint8_t> icon_rgba;
};

enum class RunEvent { Ready, Reopen, Exit };
enum class WindowEvent { CloseRequested, Focused, Blurred };

class App;

// Runs once on the main thread after both windows exist; an error ends the process.
using SetupHandler = std::function<std::expected<void, std::string>(App&)>;
// `prevent_close` is only meaningful for CloseRequested.
using WindowEventHandler =
    std::function<void(App&, std::string_view label, WindowEvent event, bool& prevent_close)>;
using CommandHandler = std::function<void(App&, commands::Request, commands::Respond)>;
using RunEventHandler = std::function<void(App&, RunEvent)>;
// Called on the main thread for each press and each release of a registered hot key.
using HotKeyHandler = std::function<void(App&, const HotKey& key, KeyState state)>;

// The running application: the core's Host, plus what only the shell knows.
class App : public Host {
public:
    // Runs the event loop; returns the process exit status when it ends.
    virtual int run(RunEventHandler on_run_event) = 0;
    // The per-user data directory named after the identifier (created by the caller).
    [[nodiscard]] virtual std::string data_dir() const = 0;
};

class Builder {
public:
    Builder& setup(SetupHandler handler);
    Builder& on_window_event(WindowEventHandler handler);
    Builder& invoke_handler(CommandHandler handler);
    // Adds the system-wide hot-key plug-in (X11 key grabs on the root window); without it
    // every registration fails with HotKeyError::NoPlugin.
    Builder& hotkey_plugin(HotKeyHandler handler);
    // Builds the application (GTK, the web context, the schemes); does not create windows yet.
    [[nodiscard]] std::expected<std::unique_ptr<App>, std::string> build(Config config);

private:
    SetupHandler setup_;
    WindowEventHandler window_event_;
    CommandHandler command_;
    HotKeyHandler hotkey_;
};

}  // namespace zentoka::shell

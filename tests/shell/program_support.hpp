#pragma once
// Helpers for tests that run the real pages in the real shell with the real core.

#include <cairo.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/dispatch.hpp"
#include "core.hpp"
#include "page_support.hpp"
#include "quick.hpp"
#include "shell/app_config.hpp"
#include "shell/gtk_shell.hpp"
#include "when_ready.hpp"

namespace zentoka::shell_test {

// A fresh home of this process's own (HOME, XDG_DATA_HOME, XDG_CACHE_HOME under it).
inline std::filesystem::path private_home(const std::string& name) {
    namespace fs = std::filesystem;
    const fs::path home = fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    return home;
}

// The program's shell around the real core, ended as the program ends: at the exit event the
// program's own exit path runs (our code from the pasteboard, Core stopped while the windows
// still exist), and when this goes, Core goes before the shell it talked to.
class Program {
public:
    Program(std::shared_ptr<Core>& core, std::unique_ptr<shell::App> app)
        : core_(&core), app_(std::move(app)) {}
    Program(Program&& other) noexcept
        : core_(std::exchange(other.core_, nullptr)), app_(std::move(other.app_)) {}
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;
    Program& operator=(Program&&) = delete;
    ~Program() {
        if (core_ != nullptr && *core_) {
            (*core_)->stop([] { g_main_context_iteration(nullptr, FALSE); });
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (core_->use_count() > 1 && std::chrono::steady_clock::now() < give_up) {
                g_main_context_iteration(nullptr, FALSE);
            }
            core_->reset();
        }
        app_.reset();
    }

    [[nodiscard]] shell::App* get() const { return app_.get(); }
    Program* operator->() { return this; }

    // Runs the event loop; `on_event` sees every run event, then the program's exit path runs.
    int run(shell::RunEventHandler on_event) {
        return app_->run([this, on_event = std::move(on_event)](shell::App& app, shell::RunEvent event) {
            if (on_event) on_event(app, event);
            if (event == shell::RunEvent::Exit && core_ != nullptr) on_run_event(*core_, app, event);
        });
    }

private:
    std::shared_ptr<Core>* core_;
    std::unique_ptr<shell::App> app_;
};

// Builds the program's shell: start-up and the command layer, as in the program. `core` is set
// once start-up has made it and must outlive the result. An identifier of this process's own
// keeps parallel runs from meeting as one application.
// With `whole`, also the hot-key plug-in and the window-event handler of the program.
inline std::expected<Program, std::string> build_program(std::shared_ptr<Core>& core,
                                                         const std::string& identifier, bool whole = false) {
    shell::Builder builder;
    if (whole) {
        builder.hotkey_plugin([](shell::App& app, const shell::HotKey& key, shell::KeyState state) {
            on_hotkey(app, key, state);
        });
        builder.on_window_event(
            [&core](shell::App& app, std::string_view label, shell::WindowEvent event, bool& prevent_close) {
                on_window_event(core, app, label, event, prevent_close);
            });
    }
    builder.setup([&core](shell::App& app) -> std::expected<void, std::string> {
        auto made = setup(app, [&core](std::shared_ptr<Core> ready) { core = std::move(ready); });
        if (!made) return std::unexpected(made.error());
        return {};
    });
    builder.invoke_handler([&core](shell::App& app, commands::Request request, commands::Respond respond) {
        commands::handle(core, app, std::move(request), std::move(respond));
    });
    shell::Config config = config::app_config();
    config.identifier = identifier + std::to_string(::getpid());
    auto app = builder.build(std::move(config));
    if (!app) return std::unexpected(app.error());
    return Program(core, std::move(*app));
}

// Saves what the web view shows as a PNG.
inline void save_snapshot(WebKitWebView* view, const std::filesystem::path& file) {
    bool finished = false;
    struct Out {
        const std::filesystem::path* file;
        bool* finished;
    } out{&file, &finished};
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer user) {
            auto* o = static_cast<Out*>(user);
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
            if (surface != nullptr) {
                cairo_surface_write_to_png(surface, o->file->c_str());
                cairo_surface_destroy(surface);
            }
            *o->finished = true;
        },
        &out);
    wait_until([&] { return finished; }, std::chrono::seconds(10));
}

// A test's failures, one a line, for its final expectation.
inline std::string lines(const std::vector<std::string>& failures) {
    std::string all;
    for (const auto& f : failures) all += f + "\n";
    return all;
}

// One command's answer, set from whatever thread answers, read on the test's.
struct Answer {
    std::mutex mutex;
    std::optional<commands::Reply> reply;
    bool has_value() {
        std::lock_guard hold(mutex);
        return reply.has_value();
    }
    commands::Reply get() {
        std::lock_guard hold(mutex);
        return reply.value_or(commands::Reply::error("no answer"));
    }
};

}  // namespace zentoka::shell_test

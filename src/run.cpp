// The program's assembly: the shell with its handlers, the configuration, the event loop.
// Kept apart from the rest of start-up so the core library stays usable without GTK.

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "commands/dispatch.hpp"
#include "core.hpp"
#include "hardening.hpp"
#include "lock.hpp"
#include "quick.hpp"
#include "shell/app_config.hpp"
#include "shell/shell.hpp"
#include "shell/web_auth.hpp"

namespace zentoka {

namespace {

constexpr std::size_t CONFIG_STACK = 8 * 1024 * 1024;

struct ConfigJob {
    std::optional<shell::Config> config;
    std::string error;
};

void* build_config(void* arg) {
    auto* job = static_cast<ConfigJob*>(arg);
    try {
        job->config = config::app_config();
    } catch (const std::exception& e) {
        job->error = e.what();
    } catch (...) {
        job->error = "unknown error";
    }
    return nullptr;
}

// The configuration holds the embedded pages, so it is built on a thread with a large stack.
// A failure ends the process with status 101.
shell::Config config_on_large_stack() {
    ConfigJob job;
    pthread_attr_t attr;
    pthread_t thread;
    bool started = pthread_attr_init(&attr) == 0;
    started = started && pthread_attr_setstacksize(&attr, CONFIG_STACK) == 0 &&
              pthread_create(&thread, &attr, build_config, &job) == 0;
    if (started) pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
    if (!started) job.error = "cannot start the configuration thread";
    if (!job.config) {
        std::cerr << "cannot build the application configuration: " << job.error << '\n';
        std::exit(101);
    }
    return std::move(*job.config);
}

// Lets go of Core here, on the main thread. After Core::stop no task takes a new reference to
// it, so the only other holders are commands that were refused and are letting go: the wait is
// short, and bounded all the same.
void release(std::shared_ptr<Core> core) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (core.use_count() > 1 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    core.reset();
}

}  // namespace

int run() {
    // Before any thread or secret exists: a crash while unlocked must not write the secrets
    // into a core file.
    hardening::protect_process();

    // Set by the setup handler; read by the handlers on the main thread only.
    auto core = std::make_shared<std::shared_ptr<Core>>();

    shell::Builder builder;
    builder.hotkey_plugin(
        [](shell::App& app, const shell::HotKey& key, shell::KeyState state) { on_hotkey(app, key, state); });
    builder.setup([core](shell::App& app) -> std::expected<void, std::string> {
        auto made = setup(app, [core, &app](std::shared_ptr<Core> ready) {
            // The backup's sign-in window keeps its own website data beside the vault.
            if (auto dir = data_dir()) {
                ready->backup.wiring.lock()->web_auth = [&app, signin = (*dir / "signin").string()] {
                    return shell::make_web_auth_session(app, signin);
                };
            }
            *core = std::move(ready);
        });
        if (!made) return std::unexpected(made.error());
        return {};
    });
    builder.on_window_event(
        [core](shell::App& app, std::string_view label, shell::WindowEvent event, bool& prevent_close) {
            on_window_event(*core, app, label, event, prevent_close);
        });
    builder.invoke_handler([core](shell::App& app, commands::Request request, commands::Respond respond) {
        commands::handle(*core, app, std::move(request), std::move(respond));
    });

    auto app = builder.build(config_on_large_stack());
    if (!app) {
        std::cerr << "Zentoka を起動できませんでした: " << app.error() << '\n';
        return EXIT_FAILURE;
    }
    const int status = (*app)->run(
        [core](shell::App& running, shell::RunEvent event) { on_run_event(*core, running, event); });
    // The event loop has ended and Core is stopped (the exit event): nothing of ours reaches
    // the shell any more. The vault is closed before the process goes, so its journal is folded
    // back into the file, and Core goes here, not in a task that happens to hold it last.
    if (*core) {
        (*core)->stop();
        (*core)->store.lock()->close();
        release(std::move(*core));
    }
    return status;
}

}  // namespace zentoka

// Start-up: the data directory, the vault, Core, and the run and window events.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <utility>

#include "autofill.hpp"
#include "commands/common.hpp"
#include "core.hpp"
#include "host.hpp"
#include "lock.hpp"
#include "native.hpp"
#include "qr.hpp"
#include "quick.hpp"

namespace zentoka {

Core::Core(Store store_, LockState lock_, std::filesystem::path temp_dir_)
    : store(std::move(store_)), lock(lock_), temp_dir(std::move(temp_dir_)) {
    // An upload the last run of the program owed (it ended before the upload went through)
    // is owed still.
    const bool owed = store.lock()->flag(backup::UPLOAD_OWED);
    backup.inner.lock()->pending = owed;
    backup.owed_marked = owed;
}

namespace {

std::string db_text(std::string_view what, const DbError& error) {
    return std::string(what) + ": " + error.message + " (" + std::to_string(error.code) + ")";
}

std::optional<std::filesystem::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    // No HOME (a service start, say): fall back to the account's entry.
    if (const passwd* entry = ::getpwuid(::getuid());
        entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir != '\0') {
        return entry->pw_dir;
    }
    return std::nullopt;
}

// Creates the directory and any missing parents, each readable by the user only. The data
// directory itself is narrowed to the user even when it exists already: the shell may have made
// it first, for the web view's storage, with the default mode.
std::expected<void, std::string> make_private_dir(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected("cannot create " + partial.string() + ": " + std::strerror(errno));
        }
    }
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) {
        return std::unexpected("cannot create " + dir.string() + ": not a directory");
    }
    // Not fatal when refused (a directory of another owner): the vault file is the user's only.
    (void)::chmod(dir.c_str(), 0700);
    return {};
}

// Reads the two settings that decide whether the app starts locked. A database error is not
// taken as "off": an unreadable vault starts locked rather than open.
LockState initial_lock(Store& store) {
    auto onboarding = store.setting_checked("onboardingDone");
    auto lock_enabled = store.setting_checked("lockEnabled");
    LockState state;
    state.auto_lock_secs = static_cast<std::uint64_t>(std::max<std::int64_t>(store.number("autoLock", 0), 0));
    state.lock_enabled = lock_enabled ? lock_enabled->value_or("") == "1" : true;
    const bool onboarded = onboarding && onboarding->value_or("") == "1";
    state.locked = !onboarding || !lock_enabled || (onboarded && state.lock_enabled);
    return state;
}

}  // namespace

std::expected<std::filesystem::path, std::string> data_dir() {
    // A relative XDG_DATA_HOME is invalid and ignored, as the base-directory rules say.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg) / IDENTIFIER;
    }
    auto home = home_dir();
    if (!home) return std::unexpected(std::string("no home directory to keep the vault in"));
    return *home / ".local" / "share" / IDENTIFIER;
}

std::expected<std::shared_ptr<Core>, std::string> setup(
    Host& host, const std::function<void(std::shared_ptr<Core>)>& hand_over) {
    auto dir = data_dir();
    if (!dir) return std::unexpected(dir.error());
    if (auto made = make_private_dir(*dir); !made) return std::unexpected(made.error());

    const auto file = *dir / DATABASE_FILE;
    auto opened = Store::open(file);
    if (!opened) return std::unexpected(db_text("cannot open " + file.string(), opened.error()));
    Store store = std::move(*opened);
    if (auto done = store.run_schema(); !done) return std::unexpected(db_text("schema", done.error()));
    if (auto done = store.migrate(); !done) return std::unexpected(db_text("migration", done.error()));
    if (auto done = store.create_default_groups_once(); !done) {
        return std::unexpected(db_text("default groups", done.error()));
    }

    LockState lock = initial_lock(store);
    // Screen captures go to the per-user runtime directory where there is one; pictures that
    // a killed run left there (or in the temporary directory) are removed now.
    auto core = std::make_shared<Core>(std::move(store), lock, qr::capture_root());
    qr::remove_stale_captures();

    autofill::publish(*core);
    hand_over(core);
    if (!core->is_locked()) load_secrets_at_start(core, host);
    native::imp::observe(core, host);
    if (auto started = start_auto_lock(core, host); !started) {
        return std::unexpected("cannot start the auto-lock thread: " + started.error());
    }
    shortcut::register_at_start(*core, host);
    return core;
}

void show_main(Host& host) {
    host.unminimize_window("main");
    host.show_window("main");
    host.focus_window("main");
}

void on_run_event(const std::shared_ptr<Core>& core, Host& host, shell::RunEvent event) {
    switch (event) {
        case shell::RunEvent::Exit:
            // A prompt that is up ends as a cancel, and takes its dialog with it.
            native::imp::end_prompts();
            if (core) {
                core->clear_clipboard(host);
                // Nothing of ours talks to the shell once it is going away, and the last
                // changes reach the AutoFill list before the program ends. Tasks still under
                // way may wait on the main thread, which only turns while we wait for them.
                core->stop([&host] { host.turn_main_loop(); });
            }
            break;
        case shell::RunEvent::Reopen:
            show_main(host);
            break;
        case shell::RunEvent::Ready:
            break;
    }
}

void on_window_event(const std::shared_ptr<Core>& core, Host& host, std::string_view label,
                     shell::WindowEvent event, bool& prevent_close) {
    if (label == "main" && event == shell::WindowEvent::CloseRequested) {
        prevent_close = true;
        host.hide_window("main");
    } else if (label == "main" && event == shell::WindowEvent::Focused) {
        if (core) backup::pull(*core, host);
    } else if (label == "quick" && event == shell::WindowEvent::Blurred) {
        if (host.window_visible("quick")) dismiss_quick(host);
    }
}

}  // namespace zentoka

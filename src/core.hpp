#pragma once
// Core: the one state object of the program, shared by every command, task and thread, and
// the start-up that builds it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "backup/mod.hpp"
#include "mutex.hpp"
#include "otp.hpp"
#include "secret.hpp"
#include "shell/shell.hpp"
#include "shortcut.hpp"
#include "store.hpp"
#include "tasks.hpp"

namespace zentoka {

class Host;
class ChangeFeed;

// The feed that tells the world about changes of the vault, for one Core.
[[nodiscard]] std::shared_ptr<ChangeFeed> make_change_feed();

// Names the data directory, the application-group container and the keychain group.
inline constexpr std::string_view IDENTIFIER = "morveltazentokamac";
inline constexpr std::string_view VERSION = "1.2.6";
inline constexpr std::string_view DATABASE_FILE = "zentoka.sqlite3";

// The lock and idle record.
struct LockState {
    // When the user last left the application; absent while it is active and after any
    // lock, unlock or change of the lock setting.
    std::optional<std::chrono::steady_clock::time_point> last_activity;
    std::uint64_t auto_lock_secs = 0;
    bool lock_enabled = false;
    bool locked = false;
    // A device-owner prompt of ours is on screen: leaving the application then does not count.
    bool authenticating = false;
    // Since when, and until when, main was hidden for a screen capture: a leave inside that
    // span is our own doing and does not count either. `hidden_until` absent: still hidden.
    std::optional<std::chrono::steady_clock::time_point> hidden_since;
    std::optional<std::chrono::steady_clock::time_point> hidden_until;
    // Raised by every request to lock while the lock is on, also while already locked, so an
    // unlock prompt can tell that a lock was asked for while it was up.
    std::uint64_t lock_requests = 0;
};

// One row as the codes see it: its id (also as a JSON string, ready to be written) and its
// code parameters.
struct CodeRow {
    std::string id;
    std::string id_json;
    Params params;
};

// The rows `codes` answers from, as last read, with the connection's count of changed rows at
// that read: the rows change only through statements on that one connection (commands, the
// backup), so while the count stands still they are as read.
struct CodeRows {
    std::int64_t changes = -1;
    std::vector<CodeRow> rows;
};

class Core {
public:
    Core(Store store_, LockState lock_, std::filesystem::path temp_dir_);
    Core(const Core&) = delete;
    Core& operator=(const Core&) = delete;
    // Stops what still runs against this Core (see stop) before its members go.
    ~Core();

    Mutex<Store> store;
    // Account id to secret bytes; emptied, after zeroing, only by lock_now.
    Mutex<std::map<std::string, Secret>> secrets;
    Mutex<LockState> lock;
    // Draft id to an account parsed but not yet saved.
    Mutex<std::map<std::string, Payload>> drafts;
    // Raised by every copy of a code.
    std::atomic<std::uint64_t> copy_generation{0};
    // The pasteboard's change count right after our last copy.
    Mutex<std::optional<std::int64_t>> clipboard;
    // Where screen captures are written (qr::capture_root), taken once at start.
    const std::filesystem::path temp_dir;
    QuickShortcut shortcut;
    Backup backup;
    // The start-up load of the secrets is still running: an account not cached yet is not
    // missing its key.
    std::atomic<bool> secrets_loading{false};
    // Account ids whose secret is being written ahead of their row, by an add or a restore
    // under way in this process (orphans.hpp).
    Mutex<std::multiset<std::string>> rows_pending;
    // The sweep of secrets left without a row has run to its end in this process.
    std::atomic<bool> secrets_swept{false};
    // Every task, timer and notice of ours that reaches this Core or the shell from elsewhere
    // holds one of its tickets while it runs (see guarded). Shared with those wrappers, which
    // may outlive Core and then find it closed.
    const std::shared_ptr<TaskGroup> tasks = std::make_shared<TaskGroup>();
    // What `codes` last read of the rows; replaced, never changed, so a reader keeps its copy.
    Mutex<std::shared_ptr<const CodeRows>> code_rows;
    // Coalesces the AutoFill publications and "vault-changed" events of bursts of changes.
    // Last member: it is ended first, while everything it reads still exists.
    const std::shared_ptr<ChangeFeed> changes = make_change_feed();

    [[nodiscard]] bool is_locked();
    // Locks when the lock is on and not yet engaged: zeroes and drops every cached secret and
    // held draft, clears our code from the pasteboard and tells the pages. Otherwise nothing.
    void lock_now(Host& host);
    // Reads every account's secret from the keychain into the cache; failures are skipped.
    // `go_on`, when given, is asked after each secret (with true about once a second, when the
    // pages may be told of the codes so far); the load stops when it answers false.
    void load_secrets(const std::function<bool(bool tell)>& go_on = {});
    // Clears the pasteboard when it still holds the code we copied last.
    void clear_clipboard(Host& host);
    // Zeroes and drops every cached secret.
    void forget_secrets();

    // Ends everything of ours that runs beside the commands, before the shell it talks to goes:
    // refuses new tasks and waits for those under way (`pump` turns the main loop meanwhile,
    // for tasks that wait on it), stops and joins the start-up load of the secrets and the
    // auto-lock thread, and makes the owed AutoFill publication. Afterwards a change still
    // publishes, at once, and no event is sent. Idempotent; never called from one of our tasks.
    void stop(const std::function<void()>& pump = {});

    // Wraps `fn(Core&, args...)` for a task, timer or notice of ours: it runs only while this
    // Core is not stopped, holding a ticket meanwhile, so Core (whose stop waits for the
    // tickets) cannot go while it runs. The wrapper holds no reference that keeps Core alive.
    template <class F>
    [[nodiscard]] auto guarded(F fn) {
        return [group = tasks, self = this, fn = std::move(fn)](auto&&... args) mutable {
            const TaskGroup::Ticket ticket = group->enter();
            if (!ticket) return;
            fn(*self, std::forward<decltype(args)>(args)...);
        };
    }

private:
    friend void load_secrets_at_start(const std::shared_ptr<Core>& core, Host& host);
    friend std::expected<void, std::string> start_auto_lock(const std::shared_ptr<Core>& core, Host& host);

    std::mutex threads_mutex_;
    // The start-up load of the secrets and the auto-lock thread; joined by stop().
    std::jthread loader_;
    std::jthread auto_lock_;
};

// $XDG_DATA_HOME (when absolute) or ~/.local/share, joined with IDENTIFIER.
[[nodiscard]] std::expected<std::filesystem::path, std::string> data_dir();

// The setup handler's work: opens and prepares the vault, builds Core, and starts what runs
// beside the commands. `hand_over` receives Core at the point where commands may reach it.
// An error ends the program.
[[nodiscard]] std::expected<std::shared_ptr<Core>, std::string> setup(
    Host& host, const std::function<void(std::shared_ptr<Core>)>& hand_over);

// How often a long load of the secrets lets the pages show the codes found so far.
inline constexpr std::chrono::seconds SECRETS_PROGRESS{1};
// How many accounts, in vault order, a load at start reads before the rest: a first screen of
// the tallest window with rows to spare.
inline constexpr std::size_t FIRST_SCREEN = 40;

// Loads the secrets on a thread of their own, so the windows and commands go on meanwhile;
// the pages hear "vault-changed" as codes become available and when the load is done.
void load_secrets_at_start(const std::shared_ptr<Core>& core, Host& host);

// Unminimises, shows and focuses the main window.
void show_main(Host& host);

// Quitting clears our code from the pasteboard; a reopen shows the main window. `core` is
// null until setup has handed it over.
void on_run_event(const std::shared_ptr<Core>& core, Host& host, shell::RunEvent event);
// Closing main only hides it; main gaining focus looks for a newer backup; quick losing
// focus dismisses it.
void on_window_event(const std::shared_ptr<Core>& core, Host& host, std::string_view label,
                     shell::WindowEvent event, bool& prevent_close);

// Builds and runs the application; returns the process exit status.
int run();

}  // namespace zentoka

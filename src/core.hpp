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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/mod.hpp"
#include "mutex.hpp"
#include "otp.hpp"
#include "secret.hpp"
#include "shell/shell.hpp"
#include "shortcut.hpp"
#include "store.hpp"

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
void load_secrets_at_start(std::shared_ptr<Core> core, Host& host);
// Stops that load after the secret it is reading and waits for its thread; the pages are told
// nothing more. For quitting.
void stop_secrets_load();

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

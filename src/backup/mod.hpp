#pragma once
// The encrypted backup's runtime state, the lock guard of commands, the stored items and
// settings that decide the phase, and the background upload and pull that start-up, the
// window events and the commands ask for.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "backup/crypto.hpp"
#include "backup/server.hpp"
#include "mutex.hpp"
#include "secret.hpp"

namespace zentoka {

class Core;
class Host;
class WebAuthSession;

// The small mutable part of the backup's state.
struct BackupInner {
    // The error code of the last failed backup work the pages should see.
    std::optional<std::string> message;
    // An upload is owed: it fell due while the app was locked, or it failed, or the vault
    // still owed it when the program started. The next unlock (or pull) takes it and uploads
    // again.
    bool pending = false;
    // The icons the last backup opened here carries, by upper-case account id. A snapshot
    // carries one of them for an account whose own icon it cannot carry (too large), so that
    // an upload from here never drops an icon the backup holds: two installations with such
    // icons on different accounts then settle on one backup instead of uploading in turn.
    std::map<std::string, std::vector<std::uint8_t>> remote_icons;
};

namespace backup {

// Held across one whole backup operation. Commands wait for it on their task thread, the
// scheduled upload queues for it without holding a thread, and the pull only tries it.
class OpLock {
public:
    // Releases the lock when it goes out of scope (or on release()).
    class Guard {
    public:
        Guard() = default;
        explicit Guard(OpLock* owner) : owner_(owner) {}
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard() { release(); }
        void release();
        [[nodiscard]] bool held() const { return owner_ != nullptr; }

    private:
        OpLock* owner_ = nullptr;
    };
    using Waiter = std::function<void(Guard)>;

    [[nodiscard]] std::optional<Guard> try_lock();
    // Blocks the calling thread (a task thread, never the main one) until the lock is free.
    [[nodiscard]] Guard lock();
    // Calls `then` with the lock held, through `post`, once it is free; returns at once.
    void lock_async(std::function<void(std::function<void()>)> post, Waiter then);
    [[nodiscard]] bool busy();

private:
    void unlock();

    std::mutex mutex_;
    std::condition_variable freed_;
    bool held_ = false;
    std::size_t blocked_ = 0;
    std::deque<std::pair<std::function<void(std::function<void()>)>, Waiter>> queued_;
};

// Where the backup's background work runs and how it tells time. The program uses the async
// runtime's pools and timers; tests put a hand-driven clock in their place.
class Scheduler {
public:
    virtual ~Scheduler() = default;
    // A task on the async runtime.
    virtual void spawn(std::function<void()> task) = 0;
    // Work on the blocking pool.
    virtual void spawn_blocking(std::function<void()> work) = 0;
    // `task` on the async runtime once `delay` has passed; no thread waits meanwhile.
    virtual void after(std::chrono::seconds delay, std::function<void()> task) = 0;
    [[nodiscard]] virtual std::chrono::steady_clock::time_point now() = 0;
};

// The runtime pools, an Asio timer per wait, the steady clock.
[[nodiscard]] std::shared_ptr<Scheduler> runtime_scheduler();

// Makes the web sign-in session for one sign-in (the program's GTK window, a scripted double).
using WebAuthFactory = std::function<std::unique_ptr<WebAuthSession>()>;

// What the backup reaches outside the process. The program sets the sign-in session at
// start-up and keeps the built-in service; tests replace all three before any use.
struct Wiring {
    server::Client client;
    WebAuthFactory web_auth;
    std::shared_ptr<Scheduler> scheduler = runtime_scheduler();
};

}  // namespace backup

// One per process, inside Core; created empty.
struct Backup {
    using Inner = BackupInner;

    Mutex<BackupInner> inner;
    backup::OpLock op_lock;
    // Raised by every schedule and by forget; a delayed upload runs only while it still holds
    // its value.
    std::atomic<std::uint64_t> generation{0};
    // Raised by every change of the vault, under the store mutex, before its command answers;
    // an upload settles what is owed only when none came since its snapshot was taken.
    std::atomic<std::uint64_t> changes{0};
    // Whether the vault's owed-upload mark reads "1" now; changed only under the store mutex,
    // so a burst of changes writes the mark once.
    bool owed_marked = false;
    // When the last background pull started (one Backup per process, so this is the
    // process-wide rate-limit record).
    Mutex<std::optional<std::chrono::steady_clock::time_point>> last_pull;
    Mutex<backup::Wiring> wiring;
};

enum class BackupPhase : std::uint8_t { SignedOut, NeedsPassword, NeedsUnlock, Ready };

struct BackupView {
    BackupPhase phase = BackupPhase::SignedOut;
    std::optional<std::string> last_backup;
    std::optional<std::string> message;
};

namespace backup {

inline constexpr std::string_view SESSION_ITEM = "session";
inline constexpr std::string_view KEY_ITEM = "key";
inline constexpr std::string_view REVISION = "backup.revision";
inline constexpr std::string_view LAST_BACKUP = "backup.lastBackup";
inline constexpr std::string_view NO_REMOTE = "backup.noRemote";
// "1" from the moment an upload is asked for (or one fails) until an upload has stored
// everything asked for; the empty text otherwise. Kept in the vault so that what was owed
// when the program ended goes up after the next start.
inline constexpr std::string_view UPLOAD_OWED = "backup.uploadOwed";

// The delay a change asks for, and the one the pull asks for after finding local changes.
inline constexpr std::uint64_t CHANGE_DELAY_SECS = 3;
inline constexpr std::chrono::seconds PULL_INTERVAL{30};

[[nodiscard]] std::string_view text(BackupPhase phase);
// {"phase","lastBackup","message"}, nulls included.
[[nodiscard]] std::string to_json(const BackupView& view);

// The key record: {"key","salt","iterations"}; nullopt when it is not a readable record.
[[nodiscard]] std::optional<std::string> write_key_record(const BackupKey& key);
[[nodiscard]] std::optional<BackupKey> read_key_record(std::string_view text);

// The codes the backup answers itself; the service's, the envelope's and the sign-in's own
// failures keep their texts (server::code, text(CryptoError), text(AppleError)).
enum class BackupError : std::uint8_t {
    Locked,                    // "locked": the app is locked
    Storage,                   // "storage": the vault could not be read or written
    Keychain,                  // "keychain": a keychain item could not be written
    Unavailable,               // "unavailable": work on the blocking pool did not complete
    RestoreFailed,             // "restoreFailed": an account of the backup could not be added
    PasswordChangedElsewhere,  // "passwordChangedElsewhere": the key no longer opens the backup
    BackupExists,              // "backupExists": a new password, but a backup is already stored
    NoBackup,                  // "noBackup": nothing stored to unlock
    KeyUnreadable,             // "keyUnreadable:", followed by the account's display name
};
// The wire text of a code.
[[nodiscard]] std::string_view text(BackupError error);
// The same, as the failure of a step.
[[nodiscard]] std::unexpected<std::string> fail(BackupError error);

// The lock guard of commands: the error text "locked" while the app is locked.
[[nodiscard]] std::expected<void, std::string> ensure_unlocked(Core& core);

[[nodiscard]] std::optional<Secret> session_token(Core& core);
[[nodiscard]] std::optional<BackupKey> backup_key(Core& core);
// "keychain" or "cryptoFailed" on failure.
[[nodiscard]] std::expected<void, std::string> save_key(Core& core, const BackupKey& key);
// Writes one setting; no value writes the empty text; a failed write is ignored.
void set(Core& core, std::string_view key, std::optional<std::string_view> value);
void set_message(Core& core, std::optional<std::string> message);
// Ends everything this installation knows of the backup; the message is left to the caller.
void forget(Core& core);
// forget, then "signedOut".
[[nodiscard]] std::string session_ended(Core& core);
// The text of a service failure; a signed-out answer forgets the local sign-in too.
[[nodiscard]] std::string server_error(Core& core, ServerError error);
[[nodiscard]] BackupPhase phase(Core& core);
[[nodiscard]] BackupView view(Core& core);

// Takes (clears) the owed upload. The unlock command calls this and, when it answers true,
// schedule_after(core, host, 0).
[[nodiscard]] bool take_pending(Core& core);
// Notes in the vault that an upload is owed.
void owe_upload(Core& core);
// Notes the owed upload of a change that just happened, before its command answers: a run
// killed right after the answer still owes it at the next start. Cheap when the mark stands.
void owe_change(Core& core);
// What a successful unlock of the app asks of the backup: the owed upload, then a pull.
void after_unlock(Core& core, Host& host);

// The wiring's scheduler and service client, copied out under its mutex.
[[nodiscard]] std::shared_ptr<Scheduler> scheduler(Core& core);
[[nodiscard]] server::Client client(Core& core);

// Runs `work` on the blocking pool and waits for it; "unavailable" when it does not complete
// (it threw, or the pool dropped it).
template <class F>
[[nodiscard]] auto blocking(Scheduler& on, F work) -> std::expected<std::invoke_result_t<F>, std::string> {
    using T = std::invoke_result_t<F>;
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    // Shared, so a work item holding move-only values (a key copy) fits a std::function.
    on.spawn_blocking([promise, work = std::make_shared<F>(std::move(work))] {
        try {
            promise->set_value((*work)());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    try {
        return future.get();
    } catch (...) {
        return fail(BackupError::Unavailable);
    }
}

// Asks for an upload after `delay_secs` when the backup is ready; returns at once, before the
// keychain is read.
void schedule_after(Core& core, Host& host, std::uint64_t delay_secs);
// Looks for a newer backup elsewhere and merges it; returns at once.
void pull(Core& core, Host& host);

}  // namespace backup
}  // namespace zentoka

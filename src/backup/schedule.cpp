// The background work of a backup that is set up: coalesced uploads after changes, and the
// pull that brings in what another installation stored.

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "backup/mod.hpp"
#include "backup/sync.hpp"
#include "core.hpp"
#include "host.hpp"
#include "keychain.hpp"
#include "unicode.hpp"

namespace zentoka::backup {

namespace {

void changed_event(Host& host) { host.emit("backup-changed", "null"); }

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return fold(x) == fold(y);
    });
}

std::int64_t time_of(const std::optional<std::string>& text) {
    if (!text) return 0;
    return crypto::parse_iso8601(*text).value_or(0);
}

// Whether this installation holds something the fetched backup lacks.
bool holds_more(const Snapshot& local, const Snapshot& fetched) {
    for (const AccountEntry& mine : local.accounts) {
        auto theirs = std::ranges::find_if(fetched.accounts, [&](const AccountEntry& e) {
            return ascii_equal_ignoring_case(e.id, mine.id);
        });
        if (theirs == fetched.accounts.end()) return true;
        if (time_of(mine.updated_at) > time_of(theirs->updated_at)) return true;
        if (mine.icon && !theirs->icon) return true;
    }
    if (!local.groups.empty() && fetched.groups.empty()) return true;
    for (const GroupEntry& mine : local.groups) {
        const bool matched = std::ranges::any_of(fetched.groups, [&](const GroupEntry& e) {
            if (ascii_equal_ignoring_case(e.id, mine.id)) return true;
            if (mine.built_in_key && e.built_in_key && *mine.built_in_key == *e.built_in_key) return true;
            return !mine.name.empty() && unicode::lower(mine.name) == unicode::lower(e.name);
        });
        if (!matched) return true;
    }
    return false;
}

// The scheduled upload, once its wait is over and it holds the operation lock.
void scheduled_upload(Core& core, Host& host, OpLock::Guard guard) {
    auto key = backup_key(core);
    if (!key) return;
    auto uploaded = upload(core, host, *key);
    {
        auto inner = core.backup.inner.lock();
        inner->message = uploaded ? std::nullopt : std::optional<std::string>(uploaded.error());
    }
    note_upload(core, uploaded);
    changed_event(host);
    guard.release();
}

}  // namespace

void note_upload(Core& core, const std::expected<void, std::string>& outcome) {
    // A failed upload stays owed, so the next pull or unlock tries again even when nothing
    // changed on the service. Signed out, there is nothing left to owe.
    const bool owed = !outcome && outcome.error() != server::code(ServerError::SignedOut);
    core.backup.inner.lock()->pending = owed;
    if (owed) owe_upload(core);
}

// Answers at once, like pull below: the caller is often the main thread (a copied code, an
// edit), and the phase comes from the keychain, which can keep its reader waiting. So the
// phase is looked at in a task, which then notes the owed upload and starts the wait.
void schedule_after(Core& core, Host& host, std::uint64_t delay_secs) {
    auto on = scheduler(core);
    on->spawn(core.guarded([&host, delay_secs, on](Core& held) {
        if (phase(held) != BackupPhase::Ready) return;
        const std::uint64_t number = held.backup.generation.fetch_add(1, std::memory_order_acq_rel) + 1;
        // Noted after the generation moved, so an upload finishing meanwhile cannot clear it
        // (see settle_owed): if the program ends before the upload, the next start still owes it.
        owe_upload(held);
        on->after(std::chrono::seconds(delay_secs), held.guarded([&host, number, on](Core& due) {
            if (due.backup.generation.load(std::memory_order_acquire) != number) return;
            if (due.is_locked()) {
                due.backup.inner.lock()->pending = true;
                return;
            }
            due.backup.op_lock.lock_async([on](std::function<void()> run) { on->spawn(std::move(run)); },
                                          due.guarded([&host](Core& locked, OpLock::Guard guard) {
                                              scheduled_upload(locked, host, std::move(guard));
                                          }));
        }));
    }));
}

// Answers at once: the caller is often the main thread (the window gaining focus), and the
// phase is read from the keychain, which can keep a reader waiting for seconds (a keyring still
// busy handing over a large vault's secrets at start). So the phase is looked at in the task; a
// phase that is not ready puts the last pull's time back as it was, as if nothing had started.
void pull(Core& caller, Host& host) {
    if (caller.is_locked()) return;
    auto on = scheduler(caller);
    std::optional<std::chrono::steady_clock::time_point> before;
    const auto now = on->now();
    {
        auto last = caller.backup.last_pull.lock();
        if (*last && std::chrono::duration_cast<std::chrono::seconds>(now - **last) < PULL_INTERVAL) return;
        before = std::exchange(*last, now);
    }
    on->spawn(caller.guarded([&host, on, before, now](Core& core) {
        if (phase(core) != BackupPhase::Ready) {
            auto last = core.backup.last_pull.lock();
            if (*last == now) *last = before;
            return;
        }
        auto guard = core.backup.op_lock.try_lock();
        if (!guard) return;
        auto key = backup_key(core);
        auto token = session_token(core);
        if (!key || !token) return;
        // An upload that failed earlier is owed whatever the service now holds.
        const bool owed = take_pending(core);
        auto schedule_owed = [&] {
            guard->release();
            if (owed) schedule_after(core, host, CHANGE_DELAY_SECS);
        };

        const auto service = client(core);
        auto fetched = blocking(*on, [&service, &token] {
            const std::string_view text(reinterpret_cast<const char*>(token->data()), token->size());
            return server::fetch(service, text);
        });
        if (!fetched || (*fetched && !**fetched)) return schedule_owed();
        if (!*fetched) {
            if (fetched->error() == ServerError::SignedOut) {
                set_message(core, session_ended(core));
                changed_event(host);
            } else if (owed) {
                // Still unreachable: keep owing the upload for the next try.
                core.backup.inner.lock()->pending = true;
            }
            return;
        }
        const Stored& stored = ***fetched;
        if (revision(core) == stored.revision) return schedule_owed();

        auto opened =
            blocking(*on, [&stored, copy = key->clone()] { return crypto::open(stored.envelope, copy); });
        if (!opened || !*opened) {
            if (opened && opened->error() == CryptoError::WrongPassword) {
                keychain::imp::delete_item(KEY_ITEM);
                set_message(core, std::string(text(BackupError::PasswordChangedElsewhere)));
                changed_event(host);
                return;
            }
            return schedule_owed();
        }
        auto restored = restore(core, **opened);
        if (!restored) {
            if (owed) core.backup.inner.lock()->pending = true;
            set_message(core, restored.error());
            changed_event(host);
            return;
        }
        set(core, REVISION, std::to_string(stored.revision));
        if (restored->added + restored->updated > 0) notify(core, host);

        bool upload_wanted = owed;
        if (auto local = make_snapshot(core)) upload_wanted = upload_wanted || holds_more(*local, **opened);
        if (upload_wanted) {
            guard->release();
            schedule_after(core, host, CHANGE_DELAY_SECS);
        }
        changed_event(host);
    }));
}

}  // namespace zentoka::backup

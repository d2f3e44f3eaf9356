/*
 * Keeps the backup's shared state consistent: who may run an operation, which phase the
 * installation is in, and whether an upload is owed. The phase is not stored but worked out on
 * each request from two keychain items and one vault setting, so forget changes it simply by
 * deleting and clearing those. OpLock passes ownership between blocked threads, queued callbacks
 * and try-only callers through Guard objects. The vault settings are reached under the store mutex
 * and the in-memory part under its own, and no function here holds both at once.
 */
#include "backup/mod.hpp"

#include <openssl/crypto.h>

#include <limits>
#include <span>

#include "core.hpp"
#include "host.hpp"
#include "json.hpp"
#include "keychain.hpp"
#include "runtime.hpp"

namespace zentoka::backup {

// ---- the operation lock ----

OpLock::Guard& OpLock::Guard::operator=(Guard&& other) noexcept {
    // Without this test, assigning a guard to itself would release the lock it holds and leave it
    // empty.
    if (this != &other) {
        // The lock held so far is given up before the other guard's is taken over, so one guard
        // never owns two.
        release();
        owner_ = std::exchange(other.owner_, nullptr);
    }
    return *this;
}

void OpLock::Guard::release() {
    // The owner is cleared before unlocking, so a second release(), or the destructor after an
    // explicit one, does nothing.
    if (auto* owner = std::exchange(owner_, nullptr)) owner->unlock();
}

std::optional<OpLock::Guard> OpLock::try_lock() {
    std::lock_guard hold(mutex_);
    if (held_) return std::nullopt;
    held_ = true;
    return Guard(this);
}

OpLock::Guard OpLock::lock() {
    std::unique_lock hold(mutex_);
    // Counted under the mutex before waiting, so that unlock() sees a blocked thread and wakes it
    // instead of serving the queue.
    ++blocked_;
    // The condition is tested again on every wake-up, because a try_lock() may take the lock
    // between the release and the moment this thread runs. That holder's own unlock() still finds
    // blocked_ above zero and notifies again.
    freed_.wait(hold, [this] { return !held_; });
    --blocked_;
    held_ = true;
    return Guard(this);
}

void OpLock::lock_async(std::function<void(std::function<void()>)> post, Waiter then) {
    {
        std::lock_guard hold(mutex_);
        if (held_) {
            queued_.emplace_back(std::move(post), std::move(then));
            return;
        }
        held_ = true;
    }
    // Posted after the mutex is let go, so `post` may run the function at once and that function
    // may use the lock again. held_ is already true while the Guard that clears it is made only
    // inside the posted function, so `post` has to run what it is given.
    post([this, then = std::move(then)] { then(Guard(this)); });
}

bool OpLock::busy() {
    std::lock_guard hold(mutex_);
    return held_;
}

// Reached through Guard::release(). Example: with one blocked thread and one queued waiter, the
// first unlock clears held_ and wakes the thread, and that thread's unlock then finds blocked_ at
// 0 and serves the waiter.
void OpLock::unlock() {
    std::unique_lock hold(mutex_);
    // A blocked command goes first; a queued waiter is handed the lock directly, so no one can
    // take it in between.
    if (blocked_ > 0 || queued_.empty()) {
        held_ = false;
        hold.unlock();
        freed_.notify_one();
        return;
    }
    // held_ stays true from here on: ownership moves to the waiter without the lock ever reading
    // as free, so try_lock() and lock_async() keep seeing it as taken.
    auto [post, then] = std::move(queued_.front());
    queued_.pop_front();
    hold.unlock();
    post([this, then = std::move(then)] { then(Guard(this)); });
}

// ---- where work runs ----

namespace {

class RuntimeScheduler final : public Scheduler {
public:
    void spawn(std::function<void()> task) override { runtime::spawn(std::move(task)); }
    void spawn_blocking(std::function<void()> work) override { runtime::spawn_blocking(std::move(work)); }
    void after(std::chrono::seconds delay, std::function<void()> task) override {
        runtime::spawn_after(delay, std::move(task));
    }
    std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
};

}  // namespace

std::shared_ptr<Scheduler> runtime_scheduler() {
    // The pointer is allocated once and never deleted, so the scheduler is not destroyed at
    // program exit while background threads might still use it.
    static auto* shared = new std::shared_ptr<Scheduler>(std::make_shared<RuntimeScheduler>());
    return *shared;
}

// The temporary lock lasts until the return value has been built, so the caller gets its own
// shared pointer and uses it without holding the wiring mutex.
std::shared_ptr<Scheduler> scheduler(Core& core) { return core.backup.wiring.lock()->scheduler; }

server::Client client(Core& core) { return core.backup.wiring.lock()->client; }

// ---- phases and views ----

std::string_view text(BackupPhase phase) {
    switch (phase) {
        case BackupPhase::SignedOut:
            return "signedOut";
        case BackupPhase::NeedsPassword:
            return "needsPassword";
        case BackupPhase::NeedsUnlock:
            return "needsUnlock";
        case BackupPhase::Ready:
            return "ready";
    }
    return "signedOut";
}

std::string to_json(const BackupView& view) {
    nlohmann::ordered_json out;
    out["phase"] = text(view.phase);
    out["lastBackup"] = view.last_backup ? nlohmann::ordered_json(*view.last_backup) : nullptr;
    out["message"] = view.message ? nlohmann::ordered_json(*view.message) : nullptr;
    // With the replace handler, invalid UTF-8 in a stored text becomes U+FFFD; the default handler
    // would throw.
    return out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// ---- the key record ----

std::optional<std::string> write_key_record(const BackupKey& key) {
    // Joined by hand without escaping, which works because base64 text and decimal digits hold no
    // character that JSON must escape. The result carries the key in the clear, so the caller has
    // to wipe it, as save_key does.
    std::string out = "{\"key\":\"";
    out += crypto::b64_encode(key.key.bytes());
    out += "\",\"salt\":\"";
    out += crypto::b64_encode(key.salt);
    out += "\",\"iterations\":";
    out += std::to_string(key.iterations);
    out += "}";
    return out;
}

std::optional<BackupKey> read_key_record(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    nlohmann::json& value = *parsed;
    auto member = [&value](const char* name) -> nlohmann::json* {
        auto found = value.find(name);
        return found == value.end() ? nullptr : &*found;
    };
    auto* key = member("key");
    auto* salt = member("salt");
    auto* iterations = member("iterations");
    // A pointer into the parsed document, not a copy, and non-const so that the text can be wiped
    // in place below. It is null when the member is missing or not a string.
    auto* key_text = key != nullptr ? key->get_ptr<std::string*>() : nullptr;
    const auto* salt_text = salt != nullptr ? salt->get_ptr<const std::string*>() : nullptr;
    std::optional<BackupKey> out;
    // The range test comes before the narrowing cast: 4294967295 is accepted, while 4294967296 is
    // refused instead of becoming 0. Negative and fractional numbers fail the unsigned test.
    if (key_text != nullptr && salt_text != nullptr && iterations != nullptr &&
        iterations->is_number_unsigned() &&
        iterations->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
        auto key_bytes = crypto::b64_decode(*key_text);
        auto salt_bytes = crypto::b64_decode(*salt_text);
        // With an unreadable salt no Secret takes over the decoded key, so it is wiped here before
        // its buffer is freed.
        if (key_bytes && !salt_bytes) OPENSSL_cleanse(key_bytes->data(), key_bytes->size());
        if (key_bytes && salt_bytes) {
            out = BackupKey{Secret(std::move(*key_bytes)), std::move(*salt_bytes),
                            static_cast<std::uint32_t>(iterations->get<std::uint64_t>())};
        }
    }
    // The parsed text held the key in the clear.
    if (key_text != nullptr) OPENSSL_cleanse(key_text->data(), key_text->size());
    return out;
}

// ---- stored items and settings ----

namespace {

// Checked in place, so the token is never copied into an ordinary string.
bool valid_utf8(std::span<const std::uint8_t> bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t b = bytes[i];
        std::size_t more = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            // C0 and C1 are left out of the two-byte range below because they could only encode
            // values under 0x80, so the overlong test further down needs no two-byte case.
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            more = 1;
            cp = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            more = 2;
            cp = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            more = 3;
            cp = b & 0x07;
        } else {
            return false;
        }
        // The last continuation byte sits at i + more and must be inside the span. E2 82 AC at i =
        // 0 needs index 2: with three bytes it passes and yields 0x20AC, with two it is refused.
        if (i + more >= bytes.size()) return false;
        for (std::size_t k = 1; k <= more; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (bytes[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((more == 2 && cp < 0x800) || (more == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += more + 1;
    }
    return true;
}

}  // namespace

std::string_view text(BackupError error) {
    switch (error) {
        case BackupError::Locked:
            return "locked";
        case BackupError::Storage:
            return "storage";
        case BackupError::Keychain:
            return "keychain";
        case BackupError::Unavailable:
            return "unavailable";
        case BackupError::RestoreFailed:
            return "restoreFailed";
        case BackupError::PasswordChangedElsewhere:
            return "passwordChangedElsewhere";
        case BackupError::BackupExists:
            return "backupExists";
        case BackupError::NoBackup:
            return "noBackup";
        case BackupError::KeyUnreadable:
            return "keyUnreadable:";
    }
    // Only a value cast from outside the enumeration gets here.
    return "unavailable";
}

std::unexpected<std::string> fail(BackupError error) { return std::unexpected(std::string(text(error))); }

std::expected<void, std::string> ensure_unlocked(Core& core) {
    if (core.is_locked()) return fail(BackupError::Locked);
    return {};
}

std::optional<Secret> session_token(Core& /*core*/) {
    auto item = keychain::imp::load_item(SESSION_ITEM);
    if (!item) return std::nullopt;
    // A stored token that is not valid UTF-8 counts as no token, so phase() then answers
    // SignedOut.
    if (!valid_utf8(item->bytes())) return std::nullopt;
    return item;
}

std::optional<BackupKey> backup_key(Core& /*core*/) {
    auto item = keychain::imp::load_item(KEY_ITEM);
    if (!item) return std::nullopt;
    // The view points into `item`, which outlives the call. An unreadable record gives the same
    // answer as a missing one.
    return read_key_record(std::string_view(reinterpret_cast<const char*>(item->data()), item->size()));
}

std::expected<void, std::string> save_key(Core& /*core*/, const BackupKey& key) {
    auto record = write_key_record(key);
    if (!record) return std::unexpected(std::string(text(CryptoError::CryptoFailed)));
    const Secret bytes{std::string_view(*record)};
    // Wiped before the keychain write, so the early return on a failed write cannot skip it.
    OPENSSL_cleanse(record->data(), record->size());
    if (!keychain::imp::save_item(KEY_ITEM, bytes.bytes())) return fail(BackupError::Keychain);
    return {};
}

void set(Core& core, std::string_view key, std::optional<std::string_view> value) {
    (void)core.store.lock()->set_setting(key, value.value_or(""));
}

void set_message(Core& core, std::optional<std::string> message) {
    core.backup.inner.lock()->message = std::move(message);
}

void forget(Core& core) {
    // Raised first, so an upload scheduled earlier finds a different generation when its delay
    // ends and does not run.
    core.backup.generation.fetch_add(1, std::memory_order_acq_rel);
    keychain::imp::delete_item(SESSION_ITEM);
    keychain::imp::delete_item(KEY_ITEM);
    set(core, REVISION, std::nullopt);
    set(core, LAST_BACKUP, std::nullopt);
    set(core, NO_REMOTE, std::nullopt);
    {
        // Setting and flag change under one hold of the store mutex, so owe_change never sees one
        // without the other. A false flag makes the next change write the mark again.
        auto store = core.store.lock();
        (void)store->set_setting(UPLOAD_OWED, "");
        core.backup.owed_marked = false;
    }
    {
        auto inner = core.backup.inner.lock();
        inner->pending = false;
        inner->remote_icons.clear();
    }
}

std::string session_ended(Core& core) {
    forget(core);
    return std::string(server::code(ServerError::SignedOut));
}

std::string server_error(Core& core, ServerError error) {
    if (error == ServerError::SignedOut) return session_ended(core);
    return std::string(server::code(error));
}

BackupPhase phase(Core& core) {
    // The session is tested before the key, so a key left without a session still reads as
    // SignedOut.
    if (!session_token(core)) return BackupPhase::SignedOut;
    if (backup_key(core)) return BackupPhase::Ready;
    // Only the exact text "1" counts as set.
    return core.store.lock()->flag(NO_REMOTE) ? BackupPhase::NeedsPassword : BackupPhase::NeedsUnlock;
}

BackupView view(Core& core) {
    BackupView out;
    {
        auto last = core.store.lock()->setting(LAST_BACKUP);
        // An empty text is how set() stores "no value", so it is shown as null rather than as a
        // date.
        if (last && !last->empty()) out.last_backup = std::move(*last);
    }
    out.phase = phase(core);
    out.message = core.backup.inner.lock()->message;
    return out;
}

// Read and cleared under one hold of the mutex, so of two simultaneous callers only one gets true.
bool take_pending(Core& core) { return std::exchange(core.backup.inner.lock()->pending, false); }

void owe_upload(Core& core) {
    auto store = core.store.lock();
    (void)store->set_setting(UPLOAD_OWED, "1");
    core.backup.owed_marked = true;
}

void owe_change(Core& core) {
    auto store = core.store.lock();
    // Raised under the store mutex, as settle_owed reads it: an upload whose snapshot was made
    // before this change leaves the mark standing.
    core.backup.changes.fetch_add(1, std::memory_order_acq_rel);
    // The change has been counted by this point, so skipping the write does not hide it from an
    // upload already under way.
    if (core.backup.owed_marked) return;
    // A failed write leaves the mark unset; the scheduled upload's own note tries again.
    core.backup.owed_marked = store->set_setting(UPLOAD_OWED, "1").has_value();
}

void after_unlock(Core& core, Host& host) {
    // take_pending clears the flag as it answers, so a second unlock does not schedule the same
    // owed upload again. The pull is asked for either way.
    if (take_pending(core)) schedule_after(core, host, 0);
    pull(core, host);
}

}  // namespace zentoka::backup

/*
 * Carries out the backup commands: signing in and out, creating, unlocking or changing the
 * password, uploading and deleting. Those that change something hold op_lock while they work, so
 * that two of them never interleave. Key derivation and the direct service calls run through
 * backup::blocking, whose result is nested: the outer error means that the run itself failed, the
 * inner one is the answer of the service or the crypto code. Local state changes mostly after the
 * remote step it depends on, so an early return keeps the earlier session and key.
 */
#include "commands/backup.hpp"

#include <thread>

#include "backup/apple.hpp"
#include "backup/mod.hpp"
#include "backup/sync.hpp"
#include "core.hpp"
#include "host.hpp"
#include "keychain.hpp"

namespace zentoka::commands {

namespace {

using Json = nlohmann::ordered_json;

Outcome fail(std::string text) { return std::unexpected(std::move(text)); }

Json view_json(Core& core) { return Json::parse(backup::to_json(backup::view(core))); }

// Borrows the bytes without copying them, so the view is valid only while the Secret lives and
// stays unchanged.
std::string_view as_text(const Secret& secret) {
    return {reinterpret_cast<const char*>(secret.data()), secret.size()};
}

// The Apple web sign-in through the session the program (or a test) provides. The session is
// made, shown and released on the main thread; this thread only waits for its answer.
std::expected<std::pair<backup::AppleCredential, std::string>, std::string> apple(Core& core, Host& host) {
    // Copied out under the wiring lock, which is released before the sign-in starts: that waits
    // for the user and must not hold up others who need the wiring.
    backup::WebAuthFactory factory;
    std::string base;
    {
        auto wiring = core.backup.wiring.lock();
        factory = wiring->web_auth;
        base = wiring->client.base;
    }
    if (!factory) return std::unexpected(std::string(backup::text(backup::AppleError::Unavailable)));
    return backup::apple_sign_in(host, std::move(factory), base);
}

}  // namespace

Outcome backup_state(Call& call) { return view_json(*call.core); }

Outcome backup_sign_in(Call& call) {
    Core& core = *call.core;
    auto guard = core.backup.op_lock.lock();
    auto signed_in = apple(core, call.host);
    if (!signed_in) return fail(signed_in.error());
    auto on = backup::scheduler(core);
    const auto service = backup::client(core);
    auto token = backup::blocking(*on, [&] {
        backup::server::sign_in::Body body{signed_in->first.identity_token, signed_in->second,
                                           signed_in->first.authorization_code};
        return backup::server::sign_in_exchange(service, body);
    });
    if (!token) return fail(token.error());
    if (!*token) return fail(std::string(backup::server::code(token->error())));
    // The new token is tried before anything is stored. If this fetch fails, the session and key
    // from before are still in place.
    auto fetched = backup::blocking(*on, [&] { return backup::server::fetch(service, as_text(**token)); });
    if (!fetched) return fail(fetched.error());
    if (!*fetched) return fail(std::string(backup::server::code(fetched->error())));
    // The session is saved first; when the keychain refuses it, the old key and revision have not
    // been touched yet.
    if (!keychain::imp::save_item(backup::SESSION_ITEM, (*token)->bytes())) return fail(Error::Keychain);
    keychain::imp::delete_item(backup::KEY_ITEM);
    backup::set(core, backup::REVISION, std::nullopt);
    // The third level of the result is the optional backup itself: "0" when the service holds one,
    // "1" when the account has none.
    backup::set(core, backup::NO_REMOTE, **fetched ? "0" : "1");
    backup::set_message(core, std::nullopt);
    return view_json(core);
}

Outcome backup_create_password(Call& call) {
    Core& core = *call.core;
    const std::string& password = call.args.text(0);
    auto guard = core.backup.op_lock.lock();
    auto key = backup::blocking(*backup::scheduler(core), [&] { return backup::crypto::make_key(password); });
    if (!key) return fail(key.error());
    if (!*key) return fail(std::string(backup::text(key->error())));
    // Saved before the upload, so a failed upload leaves the key in place along with the message
    // set below.
    if (auto saved = backup::save_key(core, **key); !saved) return fail(saved.error());
    backup::set(core, backup::NO_REMOTE, "0");
    auto uploaded = backup::upload(core, call.host, **key);
    if (uploaded) {
        backup::note_upload(core, uploaded);
        backup::set_message(core, std::nullopt);
        return view_json(core);
    }
    // Upload errors arrive as text, so the case is told apart by comparing texts. For a key made a
    // moment ago, a password mismatch means that a backup was there already, and the page is told
    // so.
    if (uploaded.error() == backup::text(backup::BackupError::PasswordChangedElsewhere))
        return backup::fail(backup::BackupError::BackupExists);
    backup::note_upload(core, uploaded);
    backup::set_message(core, uploaded.error());
    return fail(uploaded.error());
}

Outcome backup_unlock(Call& call) {
    Core& core = *call.core;
    const std::string& password = call.args.text(0);
    auto guard = core.backup.op_lock.lock();
    auto token = backup::session_token(core);
    if (!token) return fail(backup::session_ended(core));
    auto on = backup::scheduler(core);
    const auto service = backup::client(core);
    auto fetched = backup::blocking(*on, [&] { return backup::server::fetch(service, as_text(*token)); });
    if (!fetched) return fail(fetched.error());
    if (!*fetched) return fail(backup::server_error(core, fetched->error()));
    if (!**fetched) {
        backup::set(core, backup::NO_REMOTE, "1");
        return backup::fail(backup::BackupError::NoBackup);
    }
    // Three layers are unwrapped here: the run, the service's answer and the optional, each
    // checked above. The reference points into fetched, which must therefore outlive the last use
    // of stored.
    const backup::Stored& stored = ***fetched;
    auto opened = backup::blocking(*on, [&] { return backup::crypto::unlock(stored.envelope, password); });
    if (!opened) return fail(opened.error());
    if (!*opened) return fail(std::string(backup::text(opened->error())));
    // A wrong password has returned by now, before any account changed. The revision is recorded
    // last, once both the restore and the saving of the key have succeeded.
    auto restored = backup::restore(core, (*opened)->first);
    if (!restored) return fail(restored.error());
    if (auto saved = backup::save_key(core, (*opened)->second); !saved) return fail(saved.error());
    backup::record(core, stored.revision, stored.updated_at);
    backup::set_message(core, std::nullopt);
    // Updated accounts are announced as well as added ones, so no page keeps stale values.
    if (restored->added + restored->updated > 0) backup::notify(core, call.host);
    guard.release();

    // Finds accounts the backup lacks: with 2 added and 3 already here, 6 rows in the store mean
    // one is missing from it, so a run is scheduled without delay; with 5 rows nothing is. The
    // store guard is a temporary that ends with the initializer, so the mutex is free again when
    // schedule_after is called.
    if (auto accounts = core.store.lock()->accounts();
        accounts && restored->added + restored->already_here < accounts->size()) {
        backup::schedule_after(core, call.host, 0);
    }
    return Json::parse(backup::to_json(*restored));
}

Outcome backup_change_password(Call& call) {
    Core& core = *call.core;
    const std::string& password = call.args.text(0);
    auto guard = core.backup.op_lock.lock();
    auto current = backup::backup_key(core);
    if (!current) return backup::fail(backup::BackupError::PasswordChangedElsewhere);
    auto fresh =
        backup::blocking(*backup::scheduler(core), [&] { return backup::crypto::make_key(password); });
    if (!fresh) return fail(fresh.error());
    if (!*fresh) return fail(std::string(backup::text(fresh->error())));
    auto token = backup::session_token(core);
    if (!token) return fail(backup::session_ended(core));
    // Merged under the current key first, so that the upload under the fresh key does not replace
    // remote changes this Mac has not seen.
    if (auto merged = backup::merge(core, call.host, *token, *current); !merged) return fail(merged.error());
    // A conflict meanwhile brings in a backup still sealed under the current key.
    if (auto uploaded = backup::upload(core, call.host, **fresh, *current); !uploaded)
        return fail(uploaded.error());
    // Stored only after the upload succeeded: until then the remote backup is still sealed under
    // the current key, which has to stay the saved one.
    if (auto saved = backup::save_key(core, **fresh); !saved) return fail(saved.error());
    backup::set_message(core, std::nullopt);
    return view_json(core);
}

Outcome backup_now(Call& call) {
    Core& core = *call.core;
    auto guard = core.backup.op_lock.lock();
    auto key = backup::backup_key(core);
    if (!key) return backup::fail(backup::BackupError::PasswordChangedElsewhere);
    auto uploaded = backup::upload(core, call.host, *key);
    // Noted for success and failure alike; the message below is cleared by a success and otherwise
    // repeats the error that the command returns.
    backup::note_upload(core, uploaded);
    backup::set_message(core, uploaded ? std::nullopt : std::optional<std::string>(uploaded.error()));
    if (!uploaded) return fail(uploaded.error());
    return view_json(core);
}

Outcome backup_sign_out(Call& call) {
    Core& core = *call.core;
    auto guard = core.backup.op_lock.lock();
    // Telling the service is best effort: its outcome is ignored, and without a session the step
    // is skipped. The local state is forgotten either way.
    if (auto token = backup::session_token(core)) {
        const auto service = backup::client(core);
        (void)backup::blocking(*backup::scheduler(core), [&] {
            backup::server::sign_out(service, as_text(*token));
            return true;
        });
    }
    backup::forget(core);
    backup::set_message(core, std::nullopt);
    return view_json(core);
}

Outcome backup_delete(Call& call) {
    Core& core = *call.core;
    auto guard = core.backup.op_lock.lock();
    auto token = backup::session_token(core);
    if (!token) return fail(backup::session_ended(core));
    // Signing in again yields a new authorization code, which goes along with the deletion. The
    // session is checked before, so the user is not asked to sign in for a deletion that cannot
    // proceed.
    auto signed_in = apple(core, call.host);
    if (!signed_in) return fail(signed_in.error());
    const auto service = backup::client(core);
    auto deleted = backup::blocking(*backup::scheduler(core), [&] {
        std::optional<std::string_view> code;
        // A view into signed_in, which lives until the command returns.
        if (signed_in->first.authorization_code) code = *signed_in->first.authorization_code;
        return backup::server::delete_account(service, as_text(*token), code);
    });
    if (!deleted) return fail(deleted.error());
    if (!*deleted) return fail(backup::server_error(core, deleted->error()));
    // Reached only when the service has confirmed the deletion; after a failure the command can be
    // tried again.
    backup::forget(core);
    backup::set_message(core, std::nullopt);
    return view_json(core);
}

}  // namespace zentoka::commands

namespace zentoka::backup {

// Signs out without making the caller wait. The detached thread owns a copy of the client and the
// moved token, so neither depends on the caller's objects, and nothing reports how the request
// ended.
void leave_this_mac(const server::Client& client, Secret token) {
    std::thread([client, token = std::move(token)] {
        server::sign_out(client, std::string_view(reinterpret_cast<const char*>(token.data()), token.size()));
    }).detach();
}

}  // namespace zentoka::backup

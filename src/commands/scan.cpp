#include "commands/scan.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "clock.hpp"
#include "core.hpp"
#include "host.hpp"
#include "importer.hpp"
#include "native.hpp"
#include "platform/notifications.hpp"
#include "qr.hpp"
#include "runtime.hpp"
#include "secret.hpp"
#include "text.hpp"
#include "unicode.hpp"
#include "uuid.hpp"

namespace zentoka::commands {

namespace {

using Json = nlohmann::ordered_json;

// Lets the user's windows get out of the way before the screens are captured.
constexpr auto HIDE_SETTLE = std::chrono::milliseconds(350);

// Runs `work` on the blocking pool and waits for it; nullopt when it ended by an exception.
template <class F>
std::optional<std::invoke_result_t<F&>> on_blocking_pool(F work) {
    using T = std::invoke_result_t<F&>;
    // The task shares ownership of the promise and the work, so neither depends on this stack
    // frame. The work must return a value, because std::optional<void> cannot exist.
    auto promise = std::make_shared<std::promise<std::optional<T>>>();
    auto done = promise->get_future();
    auto shared = std::make_shared<F>(std::move(work));
    runtime::spawn_blocking([promise, shared] {
        try {
            // An exception in the work becomes nullopt here, so callers tell a crash from an
            // ordinary error by the outer optional alone.
            promise->set_value(std::optional<T>((*shared)()));
        } catch (...) {
            promise->set_value(std::nullopt);
        }
    });
    return done.get();
}

// Runs `fn` on the main thread (window calls may only happen there) and waits for it. A host
// that drops the call without running it (while quitting) does not keep us waiting.
void on_main(Host& host, std::function<void()> fn) {
    auto promise = std::make_shared<std::promise<void>>();
    auto done = promise->get_future();
    host.run_on_main([fn = std::move(fn), promise] {
        try {
            fn();
        } catch (...) {
            // A window that cannot be hidden or shown does not stop the scan.
        }
        // Set after the catch, so an fn that throws still wakes the waiting thread.
        promise->set_value();
    });
    done.wait();
}

// Both names of an account as they are compared against the vault: trimmed, lower-cased.
std::pair<std::string, std::string> name_key(std::string_view issuer, std::string_view account) {
    // " Bank " and "User" give {"bank", "user"}, so spacing at the ends and letter case do not
    // hide a match.
    return {unicode::lower(text::trim(issuer)), unicode::lower(text::trim(account))};
}

// Only narrows the search for repeats in migration_view(); operator== decides. Equal payloads must
// hash alike, so a field that the comparison ignores must not be mixed in here.
std::size_t payload_hash(const Payload& payload) {
    std::size_t h = std::hash<std::string>{}(payload.issuer);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(payload.account));
    mix(std::hash<std::string_view>{}(payload.secret.view()));
    mix(payload.params.kind.value);
    mix(payload.params.algorithm.value);
    mix(payload.params.digits);
    mix(payload.params.period);
    mix(std::hash<std::uint64_t>{}(payload.params.counter));
    return h;
}

// Lists the ids from both halves of an outcome, so that one release() call can undo whatever the
// scan held.
std::vector<std::string> held_ids(const ScanOutcome& outcome) {
    std::vector<std::string> ids;
    for (const Draft& draft : outcome.drafts) ids.push_back(draft.draft_id);
    if (outcome.migration) {
        for (const MigrationItem& item : outcome.migration->items) ids.push_back(item.draft_id);
    }
    return ids;
}

// The lock guard looked at one moment only. When the app locked while the command ran, the
// lock has already emptied the drafts it found; what was held since must not outlive it.
template <class T>
Outcome unless_locked(Core& core, std::expected<T, std::string> result, const std::vector<std::string>& ids) {
    if (!result) return std::unexpected(std::move(result.error()));
    if (core.is_locked()) {
        release(core, ids);
        return fail(Error::Locked);
    }
    return to_json(*result);
}

Outcome answer_scan(Core& core, std::expected<ScanOutcome, std::string> outcome) {
    // The ids are copied out before the outcome is moved into the next call.
    const auto ids = outcome ? held_ids(*outcome) : std::vector<std::string>{};
    return unless_locked(core, std::move(outcome), ids);
}

bool printable_ascii(std::string_view text) {
    for (unsigned char c : text) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

// The import password of the request: the percent-decoded header, absent when the header is
// missing, not printable ASCII, or decodes to nothing.
std::optional<Secret> import_password(const Request& request) {
    auto found = request.headers.find("x-import-password");
    if (found == request.headers.end() || !printable_ascii(found->second)) return std::nullopt;
    // Percent-encoding lets any password fit a header limited to printable ASCII: "é" arrives as
    // "%C3%A9".
    std::string decoded = otp::percent_decode(found->second);
    Secret password{std::string_view(decoded)};
    // The plain decoded copy is wiped as soon as the Secret has been built from it, before the
    // empty check can return.
    cleanse(decoded.data(), decoded.size());
    if (password.empty()) return std::nullopt;
    return password;
}

std::mutex capture_tool_mutex;
// Read and written only under capture_tool_mutex; while it is empty, capture_tool() falls back to
// the default tool.
std::optional<std::filesystem::path> capture_tool_override;

}  // namespace

// The secret is not part of a draft: the page gets an id that stands for the payload in the draft
// map.
Json to_json(const Draft& draft) {
    Json out = Json::object();
    out["draftId"] = draft.draft_id;
    out["issuer"] = draft.issuer;
    out["accountName"] = draft.account_name;
    out["params"] = to_json(draft.params);
    return out;
}

Json to_json(const MigrationItem& item) {
    Json out = Json::object();
    out["draftId"] = item.draft_id;
    out["issuer"] = item.issuer;
    out["accountName"] = item.account_name;
    out["params"] = to_json(item.params);
    out["duplicate"] = item.duplicate;
    return out;
}

Json to_json(const SkippedView& skipped) {
    Json out = Json::object();
    out["issuer"] = skipped.issuer;
    out["accountName"] = skipped.account_name;
    out["reason"] = skipped.reason;
    return out;
}

Json to_json(const MigrationView& view) {
    Json out = Json::object();
    out["format"] = view.format;
    out["items"] = Json::array();
    for (const auto& item : view.items) out["items"].push_back(to_json(item));
    out["skipped"] = Json::array();
    for (const auto& skipped : view.skipped) out["skipped"].push_back(to_json(skipped));
    out["batchSize"] = view.batch_size;
    out["batchIndex"] = view.batch_index;
    out["batchesRead"] = view.batches_read;
    // The key is left out when the count is zero, so a reader must treat its absence as none.
    if (view.more_skipped > 0) out["moreSkipped"] = view.more_skipped;
    return out;
}

Json to_json(const ScanOutcome& outcome) {
    Json out = Json::object();
    out["drafts"] = Json::array();
    for (const auto& draft : outcome.drafts) out["drafts"].push_back(to_json(draft));
    out["migration"] = outcome.migration ? to_json(*outcome.migration) : Json(nullptr);
    return out;
}

namespace {

// The caller must hold the draft map's lock, since the id is drawn and used in separate steps.
Draft hold_in(std::map<std::string, Payload>& held, Payload payload) {
    Draft draft{"", payload.issuer, payload.account, payload.params};
    // A repeated random id would silently replace a held draft; draw again instead.
    do {
        draft.draft_id = uuid::new_v4();
    } while (held.contains(draft.draft_id));
    // The names and parameters were copied into the draft above because the payload is moved away
    // here. A std::map emplace does nothing when the key is taken, so the loop's check is what
    // guarantees that this payload is kept.
    held.emplace(draft.draft_id, std::move(payload));
    return draft;
}

// Holds every payload under one hold of the draft map, or none when they would not fit.
std::expected<std::vector<Draft>, std::string> hold_all(Core& core, std::vector<Payload>& payloads) {
    auto held = core.drafts.lock();
    if (held->size() + payloads.size() > max_held_drafts) return fail(Error::TooManyDrafts);
    std::vector<Draft> drafts;
    drafts.reserve(payloads.size());
    for (Payload& payload : payloads) drafts.push_back(hold_in(*held, std::move(payload)));
    return drafts;
}

}  // namespace

Draft hold(Core& core, Payload payload) {
    auto held = core.drafts.lock();
    return hold_in(*held, std::move(payload));
}

std::string_view parse_error(otp::LinkError kind) { return otp::text(kind); }

std::expected<ScanOutcome, std::string> drafts_from(Core& core, const std::vector<std::string>& texts) {
    if (texts.empty()) return fail(Error::NoQRCode);

    std::vector<const std::string*> transfers;
    for (const auto& text : texts) {
        if (migration::is_migration(text)) transfers.push_back(&text);
    }
    if (!transfers.empty()) {
        std::vector<Batch> batches;
        std::optional<migration::Error> last_failure;
        for (const std::string* link : transfers) {
            auto batch = migration::parse(*link);
            if (batch) {
                batches.push_back(std::move(*batch));
            } else {
                last_failure = batch.error();
            }
        }
        if (batches.empty()) return std::unexpected(std::string(migration::text(*last_failure)));
        auto view = migration_view(core, "googleAuthenticator", std::move(batches));
        if (!view) return std::unexpected(std::move(view.error()));
        return ScanOutcome{{}, std::move(*view)};
    }

    std::vector<Payload> payloads;
    std::string last_error;
    for (const auto& text : texts) {
        auto payload = otp::parse_uri(text);
        if (payload) {
            payloads.push_back(std::move(*payload));
        } else {
            last_error = parse_error(payload.error());
        }
    }
    if (payloads.empty()) return std::unexpected(std::move(last_error));
    auto drafts = hold_all(core, payloads);
    if (!drafts) return std::unexpected(std::move(drafts.error()));
    return ScanOutcome{std::move(*drafts), std::nullopt};
}

std::expected<MigrationView, std::string> migration_view(Core& core, std::string_view format,
                                                         std::vector<Batch> batches) {
    // The stored names are copied out and the store is released before the drafts are locked, so
    // the two locks are not held together here.
    std::set<std::pair<std::string, std::string>> stored;
    {
        auto store = core.store.lock();
        auto accounts = store->accounts();
        if (!accounts) return std::unexpected(db(accounts.error()));
        for (const Account& account : *accounts)
            stored.insert(name_key(account.issuer, account.account_name));
    }

    MigrationView view;
    view.format = std::string(format);
    if (!batches.empty()) {
        // Size and index come from the first batch that was read, while batches_read counts them
        // all: parts 1 and 2 of 3 read together report index of the first, size 3 and two read.
        view.batch_size = batches.front().batch_size;
        view.batch_index = batches.front().batch_index;
    }
    view.batches_read = static_cast<std::uint32_t>(batches.size());

    // Two links of one export may carry the same account; the first copy stays.
    std::vector<Payload> payloads;
    // Maps a hash to positions in payloads. It is a multimap because different payloads may share
    // a hash, and each candidate still has to be compared.
    std::unordered_multimap<std::size_t, std::size_t> seen;
    for (Batch& batch : batches) {
        for (Payload& payload : batch.payloads) {
            const std::size_t h = payload_hash(payload);
            auto [first, last] = seen.equal_range(h);
            bool repeat = false;
            for (auto it = first; it != last && !repeat; ++it) repeat = payloads[it->second] == payload;
            if (repeat) continue;
            // The size before the push is the position the payload is about to take. For A, B, A
            // the map holds positions 0 and 1, and the third payload matches position 0 and is
            // skipped.
            seen.emplace(h, payloads.size());
            payloads.push_back(std::move(payload));
        }
        // The answer lists only so many skipped entries and counts the rest.
        for (const Skipped& skipped : batch.skipped) {
            // The limit applies to all batches together, not to each one. If it were 3, a batch
            // with 5 skipped entries and 4 unlisted ones would list 3 and add 2 + 4 = 6 to
            // more_skipped.
            if (view.skipped.size() < importer::max_listed_skipped) {
                view.skipped.push_back({skipped.issuer, skipped.account, std::string(skipped.reason.text())});
            } else {
                ++view.more_skipped;
            }
        }
        view.more_skipped += batch.skipped_unlisted;
    }

    std::vector<bool> duplicates;
    duplicates.reserve(payloads.size());
    for (const Payload& payload : payloads) {
        // Compares names only, not secrets, and merely marks the entry; it is still held and
        // offered. This has to happen before hold_all() moves the payloads away.
        duplicates.push_back(stored.contains(name_key(payload.issuer, payload.account)));
    }
    auto drafts = hold_all(core, payloads);
    if (!drafts) return std::unexpected(std::move(drafts.error()));
    for (std::size_t i = 0; i < drafts->size(); ++i) {
        Draft& draft = (*drafts)[i];
        view.items.push_back({std::move(draft.draft_id), std::move(draft.issuer),
                              std::move(draft.account_name), draft.params, duplicates[i]});
    }
    return view;
}

void release(Core& core, const std::vector<std::string>& draft_ids) {
    auto held = core.drafts.lock();
    for (const auto& id : draft_ids) {
        // extract() takes the entry out without copying its payload, so the secret can be cleared
        // before the node is freed. An unknown or repeated id yields an empty node and is passed
        // over.
        auto node = held->extract(id);
        if (node) node.mapped().secret.clear();
    }
}

void set_capture_tool(std::filesystem::path tool) {
    std::lock_guard hold(capture_tool_mutex);
    capture_tool_override = std::move(tool);
}

// Returns a copy made under the mutex, so a later set_capture_tool() cannot change a path already
// in use.
std::filesystem::path capture_tool() {
    std::lock_guard hold(capture_tool_mutex);
    return capture_tool_override ? *capture_tool_override : qr::default_capture_tool();
}

Outcome parse_text(Call& call) {
    Core& core = *call.core;
    const std::string& text = call.args.text(0);
    if (migration::is_migration(text)) {
        auto batch = migration::parse(text);
        if (!batch) return std::unexpected(std::string(migration::text(batch.error())));
        std::vector<Batch> batches;
        batches.push_back(std::move(*batch));
        auto view = migration_view(core, "googleAuthenticator", std::move(batches));
        if (!view) return std::unexpected(std::move(view.error()));
        return answer_scan(core, ScanOutcome{{}, std::move(*view)});
    }
    auto payload = otp::parse_uri(text);
    if (!payload) return std::unexpected(std::string(parse_error(payload.error())));
    std::vector<Payload> payloads;
    payloads.push_back(std::move(*payload));
    auto drafts = hold_all(core, payloads);
    if (!drafts) return std::unexpected(std::move(drafts.error()));
    return answer_scan(core, ScanOutcome{std::move(*drafts), std::nullopt});
}

Outcome scan_image(Call& call) {
    auto bytes = raw_bytes(call.request);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    const Secret picture_bytes(std::move(*bytes));  // a picture of a QR code is a secret too
    auto picture = qr::load(picture_bytes.bytes());
    if (!picture) return fail(Error::UnreadableImage);
    return answer_scan(*call.core, drafts_from(*call.core, qr::decode(*picture)));
}

Outcome scan_screen(Call& call) {
    Core& core = *call.core;
    Host& host = call.host;
    // Our own hide is not the user leaving the app: the lock must not take it for that.
    on_main(host, [&host, &core] {
        {
            auto state = core.lock.lock();
            state->hidden_since = native::imp::clock()->now();
            state->hidden_until.reset();
        }
        host.hide_window("main");
    });

    (void)on_blocking_pool([] {
        std::this_thread::sleep_for(HIDE_SETTLE);
        return true;
    });
    auto captured = on_blocking_pool(
        [temp_dir = core.temp_dir, tool = capture_tool()] { return qr::capture_screens(temp_dir, tool); });

    // Main comes back whatever the capture gave, failures included.
    on_main(host, [&host, &core] {
        host.show_window("main");
        host.focus_window("main");
        // A leave seen from here on is the user's again, once the focus has had time to
        // come back to main.
        core.lock.lock()->hidden_until = native::imp::clock()->now() + platform::notifications::FOCUS_SETTLE;
    });

    if (!captured) return std::unexpected(std::string(qr::text(qr::Error::CaptureFailed)));
    if (!*captured) return std::unexpected(std::move(captured->error()));
    // Nothing is held for a scan that ended after the app locked.
    if (core.is_locked()) return fail(Error::Locked);
    return answer_scan(core, drafts_from(core, **captured));
}

Outcome import_file(Call& call) {
    Core& core = *call.core;
    auto bytes = raw_bytes(call.request);
    if (!bytes) return std::unexpected(std::move(bytes.error()));
    // An export file holds every secret in it; its copy is zeroed once read.
    auto file = std::make_shared<Secret>(std::move(*bytes));
    auto password = std::make_shared<std::optional<Secret>>(import_password(call.request));

    auto imported = on_blocking_pool([file, password] {
        std::optional<std::string_view> given;
        if (*password) given = (*password)->view();
        return importer::import(file->bytes(), given);
    });
    file->clear();
    password->reset();

    if (!imported) return fail(Error::BadRequest);
    if (!*imported) return std::unexpected((*imported).error().text());
    if (core.is_locked()) return fail(Error::Locked);

    ImportResult& result = **imported;
    std::vector<Batch> batches;
    batches.push_back(std::move(result.batch));
    auto view = migration_view(core, result.format.as_str(), std::move(batches));
    std::vector<std::string> ids;
    if (view) {
        for (const MigrationItem& item : view->items) ids.push_back(item.draft_id);
    }
    return unless_locked(core, std::move(view), ids);
}

// An id that is no longer held is answered like any other, so discarding twice is harmless.
Outcome discard_draft(Call& call) {
    release(*call.core, {call.args.text(0)});
    return nullptr;
}

}  // namespace zentoka::commands

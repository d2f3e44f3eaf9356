// zentoka-test-host: the real core behind plain HTTP on 127.0.0.1, for browser tests and tools.
//
//   zentoka-test-host [--port N] [--data DIR] [--secret-service]
//
// --port 0 (the default) picks a free port; the first line printed is always
// "listening on http://127.0.0.1:N". --data is the vault and container directory (it becomes
// XDG_DATA_HOME and HOME for the core); without it a fresh temporary one is made and removed
// at exit. --secret-service keeps the account secrets in the session's real Secret Service
// instead of the in-memory keychain, and starts on the vault found in --data as the installed
// program would (crash tests restart it on what a killed run left).
//
// What it serves:
//   GET  /, /index.html, /assets/...   the embedded pages of the main window
//   GET  /quick/index.html#quick, ...  the same pages for the quick window; a command's window
//                                      is told by its Referer path (under /quick/: quick, else
//                                      main), the way the real bridge tells it by the web view
//   POST /ipc/<command>                a command, with the bridge's body, header and status rules
//   GET  /events?window=main|quick     the core's events as Server-Sent Events (event: name,
//                                      data: JSON payload)
//   /__test/...                        test-only controls (see serve_controls): reset, lock,
//                                      clock, auth, pasteboard, screens, drafts, accounts,
//                                      accounts/many, accounts/remove, emit, streams, commands
// ZENTOKA_TEST_HOST_TRACE=1 prints every command and its status on stderr.

#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <httplib.h>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "clock.hpp"
#include "commands/dispatch.hpp"
#include "core.hpp"
#include "host.hpp"
#include "keychain.hpp"
#include "main_thread.hpp"
#include "mock/manual_clock.hpp"
#include "native.hpp"
#include "otp.hpp"
#include "platform/auth.hpp"
#include "platform/keychain_memory.hpp"
#include "platform/notifications.hpp"
#include "platform/pasteboard.hpp"
#include "raw_header_server.hpp"
#include "secret.hpp"
#include "shell/app_config.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"
#include "shell/embedded.hpp"
#include "store.hpp"
#include "uuid.hpp"

namespace zentoka::test_host {

namespace {

using Json = nlohmann::json;

// --- events ------------------------------------------------------------------------------

// One open event stream of one window.
struct Stream {
    std::string window;
    std::deque<std::string> pending;  // framed events not yet written
    bool closed = false;
};

class Events {
public:
    std::shared_ptr<Stream> open(std::string window) {
        auto stream = std::make_shared<Stream>();
        stream->window = std::move(window);
        std::lock_guard hold(mutex_);
        streams_.push_back(stream);
        return stream;
    }

    void close(const std::shared_ptr<Stream>& stream) {
        std::lock_guard hold(mutex_);
        stream->closed = true;
        streams_.remove(stream);
        wake_.notify_all();
    }

    void close_all() {
        std::lock_guard hold(mutex_);
        for (auto& stream : streams_) stream->closed = true;
        streams_.clear();
        wake_.notify_all();
    }

    void emit(std::string_view event, const std::string& payload, std::string_view window) {
        // A payload is one JSON text; any line break in it still becomes its own data line.
        std::string frame = "event: " + std::string(event) + "\n";
        std::size_t start = 0;
        for (;;) {
            const auto end = payload.find('\n', start);
            frame += "data: " + payload.substr(start, end == std::string::npos ? end : end - start) + "\n";
            if (end == std::string::npos) break;
            start = end + 1;
        }
        frame += "\n";
        std::lock_guard hold(mutex_);
        for (auto& stream : streams_) {
            if (window.empty() || stream->window == window) stream->pending.push_back(frame);
        }
        wake_.notify_all();
    }

    // Waits up to `wait` for framed events; empty when none came (or the stream closed).
    std::vector<std::string> take(const std::shared_ptr<Stream>& stream, std::chrono::milliseconds wait) {
        std::unique_lock hold(mutex_);
        wake_.wait_for(hold, wait, [&] { return stream->closed || !stream->pending.empty(); });
        std::vector<std::string> out(stream->pending.begin(), stream->pending.end());
        stream->pending.clear();
        return out;
    }

    std::map<std::string, int> counts() {
        std::lock_guard hold(mutex_);
        std::map<std::string, int> out{{"main", 0}, {"quick", 0}};
        for (auto& stream : streams_) ++out[stream->window];
        return out;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::list<std::shared_ptr<Stream>> streams_;
};

// --- the Host the core sees ----------------------------------------------------------------

class TestHost final : public Host {
public:
    TestHost(MainThread& main, Events& events) : main_(main), events_(events) {}

    void emit(std::string_view event, std::string payload_json, std::string_view window) override {
        events_.emit(event, payload_json, window);
    }
    // The windows are browser pages the host does not own; it only remembers what was asked,
    // so window_visible answers as the shell would.
    void show_window(std::string_view label) override { set_visible(label, true); }
    void hide_window(std::string_view label) override { set_visible(label, false); }
    void unminimize_window(std::string_view /*label*/) override {}
    void focus_window(std::string_view /*label*/) override {}
    bool window_visible(std::string_view label) override {
        std::lock_guard hold(mutex_);
        auto it = visible_.find(std::string(label));
        return it != visible_.end() && it->second;
    }
    void run_on_main(std::function<void()> fn) override { main_.post(std::move(fn)); }
    void turn_main_loop() override { main_.run_pending(); }
    void quit() override { main_.stop(); }

private:
    void set_visible(std::string_view label, bool visible) {
        std::lock_guard hold(mutex_);
        if (auto it = visible_.find(std::string(label)); it != visible_.end()) it->second = visible;
    }

    MainThread& main_;
    Events& events_;
    std::mutex mutex_;
    std::map<std::string, bool> visible_{{"main", true}, {"quick", false}};
};

// --- the core's life -----------------------------------------------------------------------

struct State {
    MainThread main;
    Events events;
    TestHost host{main, events};
    std::filesystem::path data;
    // Main thread only.
    std::shared_ptr<Core> core;
    std::string csp;
    std::vector<std::string> permitted_platform_commands;
    std::string origin;  // "http://127.0.0.1:N"
    // Commands that reached the host, per name, so a scenario can tell one request from two.
    std::mutex counts_mutex;
    std::map<std::string, std::int64_t> command_counts;
    // The platform doubles in place of the desktop's services.
    std::shared_ptr<platform::keychain::MemoryKeychain> keychain;
    std::shared_ptr<platform::pasteboard::MemoryPasteboard> pasteboard;
    std::shared_ptr<platform::auth::ScriptedAuthenticator> auth;
    std::shared_ptr<platform::notifications::ManualObserver> observer;
    std::shared_ptr<test::ManualClock> clock;
    // --secret-service: the real keychain, and the data directory kept at the first start.
    bool secret_service = false;
    bool core_started = false;
};

// Fresh doubles: the core keeps the ones it was started with until the next restart.
void install_doubles(State& state) {
    state.keychain = std::make_shared<platform::keychain::MemoryKeychain>();
    state.pasteboard = std::make_shared<platform::pasteboard::MemoryPasteboard>();
    state.auth = std::make_shared<platform::auth::ScriptedAuthenticator>();
    state.observer = std::make_shared<platform::notifications::ManualObserver>();
    state.clock = std::make_shared<test::ManualClock>();
    // The pages count the codes down on the browser's own clock: the date runs on until a
    // scenario sets it.
    state.clock->follow_system_date();
    keychain::use_backend(state.secret_service ? platform::keychain::secret_service() : state.keychain);
    native::install({state.pasteboard, state.auth, state.observer, state.clock});
}

std::filesystem::path vault_dir() {
    auto dir = data_dir();
    return dir ? *dir : std::filesystem::path();
}

// Main thread. Drops the core, empties the data directory, writes the given settings into a
// fresh vault and runs start-up again, as a first start of the program would.
std::expected<void, std::string> restart(State& state, const std::map<std::string, std::string>& settings) {
    if (state.core) {
        state.core->lock_now(state.host);
        // Nothing of the old run may reach the host or the doubles replaced below.
        state.core->stop([&state] { state.host.turn_main_loop(); });
    }
    state.core.reset();
    install_doubles(state);
    std::error_code ec;
    const bool keep = state.secret_service && !state.core_started;
    state.core_started = true;
    for (const auto& entry : std::filesystem::directory_iterator(state.data, ec)) {
        if (!keep) std::filesystem::remove_all(entry.path(), ec);
    }
    if (!settings.empty()) {
        const auto dir = vault_dir();
        std::filesystem::create_directories(dir, ec);
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
        auto store = Store::open(dir / DATABASE_FILE);
        if (!store) return std::unexpected("cannot open the vault: " + store.error().message);
        if (auto done = store->run_schema(); !done) return std::unexpected(done.error().message);
        for (const auto& [key, value] : settings) {
            if (auto done = store->set_setting(key, value); !done)
                return std::unexpected(done.error().message);
        }
    }
    auto made = setup(state.host, [&state](std::shared_ptr<Core> ready) { state.core = std::move(ready); });
    if (!made) return std::unexpected(made.error());
    return {};
}

// --- answers -------------------------------------------------------------------------------

void answer_ipc(const State& state, httplib::Response& res, const shell::bridge::HttpAnswer& answer) {
    res.status = answer.status;
    res.set_header("Access-Control-Allow-Origin", state.origin);
    res.set_header("Cache-Control", "no-store");
    res.set_content(answer.body, answer.content_type.empty() ? "text/plain" : answer.content_type.c_str());
}

void answer_json(httplib::Response& res, const Json& value, int status = 200) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(value.dump(), "application/json");
}

void answer_text(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(text, "text/plain; charset=utf-8");
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The window of a command: its page's path, from the Referer. Pages of the quick window are
// served under /quick/; anything else is the main window.
std::string window_of(const State& state, const httplib::Request& req) {
    const std::string referer = req.get_header_value("Referer");
    if (!referer.starts_with(state.origin)) return "main";
    const std::string_view path = std::string_view(referer).substr(state.origin.size());
    return path.starts_with("/quick/") ? "quick" : "main";
}

// The answer of one command, waited for on the server's thread.
class Pending {
public:
    ~Pending() {
        // A handler that dropped its Respond without calling it still gets the page an answer.
        answer(shell::bridge::failure(500, "The command ended without an answer."));
    }
    void answer(shell::bridge::HttpAnswer answer) {
        if (answered_.exchange(true)) return;
        promise_.set_value(std::move(answer));
    }
    std::future<shell::bridge::HttpAnswer> future() { return promise_.get_future(); }

private:
    std::promise<shell::bridge::HttpAnswer> promise_;
    std::atomic<bool> answered_{false};
};

void serve_platform(State& state, const httplib::Request& req, httplib::Response& res,
                    const std::string& name) {
    const std::string& body = req.body;
    const auto& permitted = state.permitted_platform_commands;
    if (std::find(permitted.begin(), permitted.end(), name) == permitted.end()) {
        return answer_ipc(state, res,
                          shell::bridge::failure(403, shell::bridge::naming("not permitted", name)));
    }
    if (name == "plugin:event|listen" || name == "plugin:event|unlisten") {
        // Over HTTP the page listens on the event stream; a subscription is only checked.
        if (!shell::bridge::event_argument(body)) {
            return answer_ipc(state, res, shell::bridge::failure(400, "invalid event name"));
        }
    } else if (name == "plugin:window|hide") {
        state.host.hide_window(window_of(state, req));
    }
    // Dragging and maximising have no window to act on here.
    answer_ipc(state, res, {200, "application/json", "null"});
}

void serve_ipc(State& state, const httplib::Request& req, httplib::Response& res) {
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : req.headers) {
        auto [it, inserted] = headers.try_emplace(lower(name), value);
        if (!inserted) it->second += ", " + value;
    }
    // Only the host's own pages may call it, as only app://localhost may call the bridge.
    const auto origin = headers.find("origin");
    if (origin == headers.end() || origin->second != state.origin) {
        return answer_ipc(state, res, shell::bridge::failure(403, "forbidden"));
    }
    if (req.method == "OPTIONS") {
        res.status = 204;
        res.set_header("Access-Control-Allow-Origin", state.origin);
        res.set_header("Access-Control-Allow-Methods", "POST, OPTIONS");
        res.set_header("Access-Control-Allow-Headers", "Content-Type, x-account-id, x-import-password");
        res.set_header("Access-Control-Max-Age", "600");
        return;
    }
    if (req.method != "POST")
        return answer_ipc(state, res, shell::bridge::failure(405, "method not allowed"));

    // The raw target, so percent-encoding is read by the bridge's own rule.
    const std::string_view target = req.target;
    const auto name = shell::bridge::command_name("ipc://localhost/" + std::string(target.substr(5)));
    if (!name) return answer_ipc(state, res, shell::bridge::failure(404, "unknown command"));
    {
        std::lock_guard lock(state.counts_mutex);
        ++state.command_counts[std::string(*name)];
    }
    if (req.body.size() > shell::bridge::max_body) {
        return answer_ipc(state, res, shell::bridge::failure(413, "the request is too large"));
    }
    if (shell::bridge::is_platform_command(*name)) return serve_platform(state, req, res, *name);

    commands::Request command;
    command.window = window_of(state, req);
    command.command = *name;
    const auto type = headers.find("content-type");
    command.content_type = shell::bridge::body_type(type == headers.end() ? "" : type->second);
    command.body = req.body;
    command.headers = std::move(headers);

    auto future = [&] {
        auto pending = std::make_shared<Pending>();
        auto result = pending->future();
        state.main.post([&state, command = std::move(command), pending]() mutable {
            commands::Respond respond = [pending](commands::Reply reply) {
                pending->answer(shell::bridge::frame(reply));
            };
            try {
                commands::handle(state.core, state.host, std::move(command), std::move(respond));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "command handler: %s\n", e.what());
                pending->answer(shell::bridge::failure(500, "The command failed."));
            }
        });
        return result;
    }();
    if (std::getenv("ZENTOKA_TEST_HOST_TRACE")) std::fprintf(stderr, "-> %s\n", name->c_str());
    answer_ipc(state, res, future.get());
    if (std::getenv("ZENTOKA_TEST_HOST_TRACE")) std::fprintf(stderr, "<- %s %d\n", name->c_str(), res.status);
}

void serve_page(State& state, const httplib::Request& req, httplib::Response& res) {
    std::string_view path = req.path;
    if (path == "/quick") path = "/";
    if (path.starts_with("/quick/")) path.remove_prefix(6);
    const shell::Asset* asset = shell::assets::find(shell::embedded_pages(), path);
    if (asset == nullptr) return answer_text(res, 404, "not found");
    auto bytes = shell::assets::decompress(asset->brotli);
    if (!bytes) return answer_text(res, 500, std::string(shell::assets::text(bytes.error())));
    if (shell::assets::is_document(asset->path)) res.set_header("Content-Security-Policy", state.csp);
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(*bytes), std::string(shell::assets::content_type(asset->path)).c_str());
}

void serve_events(State& state, const httplib::Request& req, httplib::Response& res) {
    const std::string window = req.get_param_value("window");
    if (window != "main" && window != "quick") return answer_text(res, 400, "window must be main or quick");
    auto stream = state.events.open(window);
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "text/event-stream",
        [&state, stream, first = true](std::size_t, httplib::DataSink& sink) mutable {
            if (first) {
                first = false;
                const std::string hello = "retry: 1000\n\n";
                return sink.write(hello.data(), hello.size());
            }
            auto frames = state.events.take(stream, std::chrono::milliseconds(1000));
            if (stream->closed) {
                sink.done();
                return true;
            }
            // A comment line now and then finds a closed connection.
            if (frames.empty()) frames.push_back(": idle\n\n");
            for (const auto& frame : frames) {
                if (!sink.write(frame.data(), frame.size())) return false;
            }
            return true;
        },
        [&state, stream](bool) { state.events.close(stream); });
}

// --- test-only controls --------------------------------------------------------------------

Json body_json(const httplib::Request& req) {
    if (req.body.empty()) return Json::object();
    auto parsed = Json::parse(req.body, nullptr, false);
    return parsed.is_object() ? parsed : Json();
}

std::string text_member(const Json& body, const char* key, std::string fallback = "") {
    auto it = body.find(key);
    return it != body.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::int64_t number_member(const Json& body, const char* key, std::int64_t fallback) {
    auto it = body.find(key);
    return it != body.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

// Main thread. Puts an account straight into the vault and the secret cache, for scenarios
// that need accounts before they can be added through the pages.
std::expected<std::string, std::string> insert_account(State& state, const Json& body) {
    if (!state.core) return std::unexpected(std::string("no core"));
    auto secret = otp::base32_decode(text_member(body, "secret"));
    if (!secret || secret->empty()) return std::unexpected(std::string("secret must be base32"));
    const std::string kind = text_member(body, "kind", "totp");
    const auto algorithm = Algorithm::parse(text_member(body, "algorithm", "SHA1"));
    if ((kind != "totp" && kind != "hotp") || !algorithm) {
        return std::unexpected(std::string("kind or algorithm not known"));
    }
    const std::string id = text_member(body, "id", uuid::new_v4());
    const std::int64_t now = store::now();
    std::optional<std::string> group;
    if (auto it = body.find("groupId"); it != body.end() && it->is_string()) group = it->get<std::string>();
    if (auto it = body.find("groupName"); it != body.end() && it->is_string()) {
        auto groups = state.core->store.lock()->groups();
        if (!groups) return std::unexpected(groups.error().message);
        for (const auto& g : *groups) {
            if (g.name == it->get<std::string>()) group = g.id;
        }
        if (!group) return std::unexpected("no group named " + it->get<std::string>());
    }
    std::optional<std::string> last_used;
    if (auto it = body.find("lastUsedAt"); it != body.end() && it->is_number_integer()) {
        last_used = std::to_string(it->get<std::int64_t>());
    }
    {
        auto store = state.core->store.lock();
        auto order = store->prepare("SELECT COALESCE(MAX(sort_order), -1) + 1 FROM accounts");
        if (!order) return std::unexpected(order.error().message);
        if (auto row = order->step(); !row || !*row) return std::unexpected(std::string("no sort order"));
        const std::int64_t sort_order = sqlite3_column_int64(order->handle(), 0);
        auto insert = store->prepare(
            "INSERT INTO accounts (id, issuer, account_name, kind, algorithm, digits, period, counter, "
            "group_id, "
            "favorite, color, note, website, icon, sort_order, created_at, last_used_at, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, NULL, ?14, ?15, "
            "CAST(?16 AS INTEGER), ?15)");
        if (!insert) return std::unexpected(insert.error().message);
        insert->bind(1, id)
            .bind(2, text_member(body, "issuer"))
            .bind(3, text_member(body, "accountName"))
            .bind(4, kind)
            .bind(5, std::string(algorithm->text()))
            .bind(6, number_member(body, "digits", 6))
            .bind(7, number_member(body, "period", 30))
            .bind(8, number_member(body, "counter", 0))
            .bind(9, group)
            .bind(10, std::int64_t(body.value("favorite", false) ? 1 : 0))
            .bind(11, text_member(body, "color", "blue"))
            .bind(12, text_member(body, "note"))
            .bind(13, text_member(body, "website"))
            .bind(14, number_member(body, "sortOrder", sort_order))
            .bind(15, number_member(body, "createdAt", now))
            .bind(16, last_used);
        if (auto done = insert->run(); !done) return std::unexpected(done.error().message);
    }
    // In the keychain too, so an unlock reads it back as it would a real account's.
    if (auto saved = keychain::imp::save(id, secret->bytes()); !saved) {
        return std::unexpected("keychain: " + std::string(keychain::message(saved.error())));
    }
    if (!state.core->is_locked()) state.core->secrets.lock()->insert_or_assign(id, std::move(*secret));
    if (body.value("notify", false)) static_cast<Host&>(state.host).emit("vault-changed", "null");
    return id;
}

void serve_controls(httplib::Server& server, State& state) {
    // {"onboarded": bool, "lockEnabled": bool}: a fresh vault and a fresh start; the two
    // settings, when given, are in the vault before start-up reads them.
    server.Post("/__test/reset", [&state](const httplib::Request& req, httplib::Response& res) {
        const Json body = body_json(req);
        if (!body.is_object()) return answer_text(res, 400, "body must be a JSON object");
        std::map<std::string, std::string> settings;
        if (auto it = body.find("onboarded"); it != body.end() && it->is_boolean()) {
            settings["onboardingDone"] = it->get<bool>() ? "1" : "0";
        }
        if (auto it = body.find("lockEnabled"); it != body.end() && it->is_boolean()) {
            settings["lockEnabled"] = it->get<bool>() ? "1" : "0";
        }
        auto done = state.main.call([&] { return restart(state, settings); });
        if (!done) return answer_text(res, 500, done.error());
        answer_json(res, {{"ok", true}});
    });

    // {"trigger": ...}: "now" locks as the lock command does; the others are the system's
    // notices, delivered on the main thread as the desktop's observer delivers them.
    server.Post("/__test/lock", [&state](const httplib::Request& req, httplib::Response& res) {
        using platform::notifications::Notice;
        static const std::map<std::string, Notice> notices{
            {"sleep", Notice::WillSleep},
            {"screensSleep", Notice::ScreensDidSleep},
            {"sessionResigned", Notice::SessionResignedActive},
            {"screenLocked", Notice::ScreenLocked},
            {"appLeft", Notice::AppResignedActive},
            {"appActive", Notice::AppBecameActive},
        };
        const Json body = body_json(req);
        const std::string trigger = body.is_object() ? text_member(body, "trigger", "now") : "";
        const auto notice = notices.find(trigger);
        if (trigger != "now" && notice == notices.end()) {
            return answer_text(res, 400, "lock trigger not known: " + trigger);
        }
        const bool locked = state.main.call([&] {
            if (!state.core) return false;
            if (trigger == "now") {
                state.core->lock_now(state.host);
            } else {
                state.observer->send(notice->second);
            }
            return state.core->is_locked();
        });
        answer_json(res, {{"locked", locked}});
    });

    // {"wallMs": n, "advanceMs": n}, either or both: "wallMs" stands the date at n milliseconds
    // after the Unix epoch (it runs with the system's after a reset); "advanceMs" then moves the
    // clock of the lock, the pasteboard clearing, the codes and the vault's times on, and the
    // timers that come due run before the answer. Answers {"ok", "wallMs"}: the date after.
    server.Post("/__test/clock", [&state](const httplib::Request& req, httplib::Response& res) {
        const Json body = body_json(req);
        if (!body.is_object() || (!body.contains("advanceMs") && !body.contains("wallMs"))) {
            return answer_text(res, 400, "give advanceMs or wallMs");
        }
        const std::int64_t step = body.contains("advanceMs") ? number_member(body, "advanceMs", -1) : 0;
        if (step < 0) return answer_text(res, 400, "advanceMs must be a whole number of milliseconds");
        const std::int64_t wall = body.contains("wallMs") ? number_member(body, "wallMs", -1) : 0;
        if (wall < 0) return answer_text(res, 400, "wallMs must be a whole number of milliseconds");
        auto clock = state.main.call([&] { return state.clock; });
        if (body.contains("wallMs")) clock->set_wall(Clock::WallTime(std::chrono::milliseconds(wall)));
        clock->advance(std::chrono::milliseconds(step));
        answer_json(res, {{"ok", true}, {"wallMs", unix_ms(clock->wall_now())}});
    });

    // {"available": bool, "outcome": "success"|"cancelled"|"failed"|"notAvailable"}: what the
    // next device-owner prompts answer.
    server.Post("/__test/auth", [&state](const httplib::Request& req, httplib::Response& res) {
        using platform::auth::Outcome;
        static const std::map<std::string, Outcome> outcomes{{"success", Outcome::Success},
                                                             {"cancelled", Outcome::Cancelled},
                                                             {"failed", Outcome::Failed},
                                                             {"notAvailable", Outcome::NotAvailable}};
        const Json body = body_json(req);
        if (!body.is_object()) return answer_text(res, 400, "body must be a JSON object");
        std::optional<Outcome> outcome;
        if (body.contains("outcome")) {
            auto it = outcomes.find(text_member(body, "outcome"));
            if (it == outcomes.end()) return answer_text(res, 400, "outcome not known");
            outcome = it->second;
        }
        auto auth = state.main.call([&] { return state.auth; });
        if (auto it = body.find("available"); it != body.end() && it->is_boolean()) auth->set_available(*it);
        if (outcome) auth->set_fallback(*outcome);
        answer_json(res, {{"prompts", auth->reasons().size()}});
    });

    // GET: what the pasteboard holds; POST {"text"}: another program writes it.
    server.Get("/__test/pasteboard", [&state](const httplib::Request&, httplib::Response& res) {
        auto board = state.main.call([&] { return state.pasteboard; });
        answer_json(res, {{"text", board->text()},
                          {"concealed", board->concealed()},
                          {"changeCount", board->change_count()},
                          {"clears", board->clears()}});
    });
    server.Post("/__test/pasteboard", [&state](const httplib::Request& req, httplib::Response& res) {
        const Json body = body_json(req);
        if (!body.is_object()) return answer_text(res, 400, "body must be a JSON object");
        auto board = state.main.call([&] { return state.pasteboard; });
        board->another_app_writes(text_member(body, "text"));
        answer_json(res, {{"changeCount", board->change_count()}});
    });

    // {"event", "payload" (JSON text, default "null"), "window" (default every window)}: an
    // event as the core sends it, for what the core does not send by itself yet (the quick
    // panel's opening comes with the hot-key).
    server.Post("/__test/emit", [&state](const httplib::Request& req, httplib::Response& res) {
        const Json body = body_json(req);
        if (!body.is_object()) return answer_text(res, 400, "body must be a JSON object");
        const std::string event = text_member(body, "event");
        const std::string window = text_member(body, "window");
        if (!shell::bridge::valid_event_name(event)) return answer_text(res, 400, "invalid event name");
        if (!window.empty() && window != "main" && window != "quick") {
            return answer_text(res, 400, "window must be main or quick");
        }
        const std::string payload = text_member(body, "payload", "null");
        if (!Json::accept(payload)) return answer_text(res, 400, "payload must be JSON text");
        state.events.emit(event, payload, window);
        answer_json(res, {{"ok", true}});
    });

    // No screen double is in the core yet.
    server.Post("/__test/screens", [](const httplib::Request&, httplib::Response& res) {
        answer_text(res, 501, "no fixture screens in this core");
    });

    server.Get("/__test/drafts", [&state](const httplib::Request&, httplib::Response& res) {
        const auto count =
            state.main.call([&] { return state.core ? state.core->drafts.lock()->size() : std::size_t{0}; });
        answer_json(res, {{"count", count}});
    });

    // An account: {"issuer","accountName","secret" (base32), "kind","algorithm","digits",
    // "period","counter","groupId","favorite","color","note","website","sortOrder",
    // "createdAt","lastUsedAt","groupName","notify"}; answers {"id"}.
    server.Post("/__test/accounts", [&state](const httplib::Request& req, httplib::Response& res) {
        const Json body = body_json(req);
        if (!body.is_object()) return answer_text(res, 400, "body must be a JSON object");
        auto id = state.main.call([&] { return insert_account(state, body); });
        if (!id) return answer_text(res, 400, id.error());
        answer_json(res, {{"id", *id}});
    });

    // {"accounts": [account, ...]}: many accounts in one transaction, for a large vault in
    // seconds; answers {"ids"}.
    server.Post("/__test/accounts/many", [&state](const httplib::Request& req, httplib::Response& res) {
        const Json body = body_json(req);
        const auto list = body.is_object() ? body.find("accounts") : body.end();
        if (!body.is_object() || list == body.end() || !list->is_array()) {
            return answer_text(res, 400, "accounts must be a list");
        }
        auto ids = state.main.call([&]() -> std::expected<Json, std::string> {
            if (!state.core) return std::unexpected(std::string("no core"));
            if (auto begun = state.core->store.lock()->begin(); !begun)
                return std::unexpected(begun.error().message);
            Json made = Json::array();
            for (const auto& account : *list) {
                auto id = account.is_object() ? insert_account(state, account)
                                              : std::unexpected(std::string("an account must be an object"));
                if (!id) {
                    state.core->store.lock()->rollback();
                    return std::unexpected(id.error());
                }
                made.push_back(*id);
            }
            if (auto done = state.core->store.lock()->commit(); !done)
                return std::unexpected(done.error().message);
            return made;
        });
        if (!ids) return answer_text(res, 400, ids.error());
        answer_json(res, {{"ids", *ids}});
    });

    // {"id"}: takes an account out of the vault without telling the pages, as a change made
    // elsewhere that has not been announced yet.
    server.Post("/__test/accounts/remove", [&state](const httplib::Request& req, httplib::Response& res) {
        const Json body = body_json(req);
        if (!body.is_object()) return answer_text(res, 400, "body must be a JSON object");
        const std::string id = text_member(body, "id");
        const int removed = state.main.call([&] {
            if (!state.core) return 0;
            state.core->secrets.lock()->erase(id);
            auto done = state.core->store.lock()->remove(id);
            return done ? *done : 0;
        });
        answer_json(res, {{"removed", removed}});
    });

    // GET: how many times each command was called since the host started (or the last POST,
    // which sets every count back to zero).
    server.Get("/__test/commands", [&state](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(state.counts_mutex);
        answer_json(res, state.command_counts);
    });
    server.Post("/__test/commands", [&state](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(state.counts_mutex);
        state.command_counts.clear();
        answer_json(res, {{"ok", true}});
    });

    // Open event streams per window, so a test can wait until a page listens.
    server.Get("/__test/streams", [&state](const httplib::Request&, httplib::Response& res) {
        answer_json(res, state.events.counts());
    });
}

// --- start --------------------------------------------------------------------------------

struct ConfigJob {
    std::optional<shell::Config> config;
};

// The app's configuration, built where it is in the program: on a thread with a large stack.
shell::Config app_config() {
    ConfigJob job;
    pthread_attr_t attr;
    pthread_t thread;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    const bool started = pthread_create(
                             &thread, &attr,
                             [](void* arg) -> void* {
                                 static_cast<ConfigJob*>(arg)->config = config::app_config();
                                 return nullptr;
                             },
                             &job) == 0;
    pthread_attr_destroy(&attr);
    if (started) pthread_join(thread, nullptr);
    if (!job.config) {
        std::fprintf(stderr, "cannot build the application configuration\n");
        std::exit(1);
    }
    return std::move(*job.config);
}

// The app's policy with the command endpoint being the host itself.
std::string http_policy(const std::string& app_policy) {
    std::string out;
    std::size_t start = 0;
    while (start < app_policy.size()) {
        auto end = app_policy.find(';', start);
        if (end == std::string::npos) end = app_policy.size();
        std::string directive = app_policy.substr(start, end - start);
        const auto first = directive.find_first_not_of(' ');
        if (first != std::string::npos && directive.compare(first, 12, "connect-src ") == 0) {
            directive = directive.substr(0, first) + "connect-src 'self'";
        }
        out += directive;
        if (end < app_policy.size()) out += ';';
        start = end + 1;
    }
    return out;
}

int stop_pipe[2] = {-1, -1};

int run_host(int argc, char** argv) {
    int port = 0;
    std::optional<std::filesystem::path> data;
    bool secret_service = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (arg == "--data" && i + 1 < argc) {
            data = std::filesystem::absolute(argv[++i]);
        } else if (arg == "--secret-service") {
            secret_service = true;
        } else {
            std::fprintf(stderr, "usage: zentoka-test-host [--port N] [--data DIR] [--secret-service]\n");
            return 2;
        }
    }

    // SIGINT and SIGTERM end the host through the main thread, whichever thread takes them
    // (the core's pools may have started before this point): the handler only writes a byte.
    if (::pipe(stop_pipe) != 0) {
        std::perror("pipe");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = [](int) {
        const char byte = 1;
        [[maybe_unused]] const auto n = ::write(stop_pipe[1], &byte, 1);
    };
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);

    const bool temporary = !data;
    if (temporary) {
        std::string pattern = (std::filesystem::temp_directory_path() / "zentoka-e2e-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            return 1;
        }
        data = pattern;
    }
    std::error_code ec;
    std::filesystem::create_directories(*data, ec);
    ::setenv("XDG_DATA_HOME", data->c_str(), 1);
    ::setenv("HOME", data->c_str(), 1);

    auto state = std::make_unique<State>();
    state->data = *data;
    state->secret_service = secret_service;
    {
        const shell::Config config = app_config();
        state->csp = http_policy(config.content_security_policy);
        state->permitted_platform_commands = config.permitted_platform_commands;
    }

    // Header values reach the commands as sent, as the bridge hands them over.
    zentoka::test::RawHeaderServer server;
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };
    server.set_payload_max_length(shell::bridge::max_body);
    // Answers go out at once, as the program's own bridge hands them over: no small-packet delay.
    server.set_tcp_nodelay(true);
    serve_controls(server, *state);
    server.Get("/events",
               [&](const httplib::Request& req, httplib::Response& res) { serve_events(*state, req, res); });
    auto ipc = [&](const httplib::Request& req, httplib::Response& res) { serve_ipc(*state, req, res); };
    server.Post(R"(/ipc/.*)", ipc);
    server.Options(R"(/ipc/.*)", ipc);
    server.Get(R"(/ipc/.*)", ipc);
    server.Put(R"(/ipc/.*)", ipc);
    server.Delete(R"(/ipc/.*)", ipc);
    server.Get(R"(/.*)",
               [&](const httplib::Request& req, httplib::Response& res) { serve_page(*state, req, res); });

    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                                : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    state->origin = "http://127.0.0.1:" + std::to_string(bound);

    // Start-up runs first on the main thread, before any request can reach a command.
    state->main.post([&] {
        if (auto done = restart(*state, {}); !done) {
            std::fprintf(stderr, "start-up failed: %s\n", done.error().c_str());
            std::_Exit(1);
        }
        std::printf("listening on %s\n", state->origin.c_str());
        std::fflush(stdout);
    });
    std::thread listener([&] { server.listen_after_bind(); });
    std::thread waiter([&] {
        char byte = 0;
        while (::read(stop_pipe[0], &byte, 1) < 0 && errno == EINTR) {
        }
        state->main.stop();
    });

    state->main.run();
    state->main.discard();
    state->events.close_all();
    server.stop();
    listener.join();
    if (temporary) std::filesystem::remove_all(*data, ec);
    // The core's pools and the signal waiter are not wound down one by one: the process ends here.
    std::fflush(stdout);
    std::_Exit(0);
}

}  // namespace

}  // namespace zentoka::test_host

int main(int argc, char** argv) { return zentoka::test_host::run_host(argc, argv); }

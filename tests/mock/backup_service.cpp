/*
 * Runs an HTTP server inside the test process that keeps sessions and backups in memory and
 * answers the /v1 routes. Each route passes through `handle`, which logs the request, takes any
 * queued hook and scripted answer, and then either replays that answer or calls the route's own
 * lambda. A client first gets a token from the session route and sends it as a bearer token to
 * reach its backup. One mutex guards the maps, the log and the counters, which the server's
 * threads share with the test thread.
 */
#include "mock/backup_service.hpp"

#include <httplib.h>

#include <nlohmann/json.hpp>

namespace zentoka::mock {

using nlohmann::json;

// Routes go in before the server listens, and binding comes before the thread starts so that
// `port_` is already set and needs no lock. The wait at the end means a test can send requests as
// soon as the constructor returns.
BackupService::BackupService() : server_(std::make_unique<httplib::Server>()) {
    install_routes();
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stop() makes the listening call return so that the join can end. The join has to finish before
// the members are destroyed, because handlers use the maps and the mutex.
BackupService::~BackupService() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string BackupService::base() const { return "http://127.0.0.1:" + std::to_string(port_); }

// `path` has no leading slash, since `handle` strips it before the lookup. The method is not part
// of the key: an answer queued for "v1/backup" goes to whichever GET or PUT comes first.
void BackupService::script(const std::string& path, int status, std::string body,
                           std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    scripted_[path].push_back({status, std::move(body), delay});
}

void BackupService::before_next(const std::string& method, const std::string& path,
                                std::function<void()> action) {
    std::lock_guard lock(mutex_);
    before_[method + " " + path].push_back(std::move(action));
}

std::vector<BackupService::Seen> BackupService::requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
}

std::optional<BackupService::Backup> BackupService::backup_of(const std::string& identity_token) const {
    std::lock_guard lock(mutex_);
    auto it = backups_.find(identity_token);
    if (it == backups_.end()) return std::nullopt;
    return it->second;
}

// Skips the revision check of an upload, but keeps later revisions above this one: with the
// counter at 1, putting revision 7 moves it to 8, and putting revision 3 afterwards leaves it at
// 8.
void BackupService::put_backup(const std::string& identity_token, Backup backup) {
    std::lock_guard lock(mutex_);
    next_revision_ = std::max(next_revision_, backup.revision + 1);
    backups_[identity_token] = std::move(backup);
}

// Backups stay, so signing in again with the same identity token finds them. The session counter
// is not reset, so an old token is not handed out again.
void BackupService::expire_sessions() {
    std::lock_guard lock(mutex_);
    sessions_.clear();
}

void BackupService::install_routes() {
    // Every request: record it, then answer from the script when one is queued for its path.
    auto handle = [this](const httplib::Request& req, httplib::Response& res, auto&& serve) {
        const std::string path = req.path.size() > 1 ? req.path.substr(1) : req.path;
        std::optional<Scripted> scripted;
        std::function<void()> before;
        {
            std::lock_guard lock(mutex_);
            seen_.push_back({req.method, path, req.get_header_value("Authorization"),
                             req.get_header_value("Content-Type"), req.body});
            // Both queues are read before the hook runs, so an answer that the hook itself scripts
            // for this path serves a later request, not this one.
            auto it = scripted_.find(path);
            if (it != scripted_.end() && !it->second.empty()) {
                scripted = it->second.front();
                it->second.erase(it->second.begin());
            }
            auto hook = before_.find(req.method + " " + path);
            if (hook != before_.end() && !hook->second.empty()) {
                before = std::move(hook->second.front());
                hook->second.erase(hook->second.begin());
            }
        }
        // Runs with the mutex released, because a hook may call put_backup() or requests(), which
        // lock it themselves. What the hook changes is seen by `serve`: if it puts revision 5 in
        // place, an upload based on 4 gets 409.
        if (before) before();
        // A scripted answer replaces the route's work entirely, so a scripted failure of an upload
        // stores nothing. The delay is slept without the lock and does not hold up other requests.
        if (scripted) {
            std::this_thread::sleep_for(scripted->delay);
            res.status = scripted->status;
            res.set_content(scripted->body, "application/json");
            return;
        }
        // Held for the whole route, which makes the revision check and the store of an upload one
        // step: of two uploads with the same base, only one passes. Route lambdas must therefore
        // not call the public methods that lock.
        std::lock_guard lock(mutex_);
        serve(req, res);
    };
    auto user_of = [this](const httplib::Request& req) -> std::optional<std::string> {
        const std::string auth = req.get_header_value("Authorization");
        if (auth.rfind("Bearer ", 0) != 0) return std::nullopt;
        auto it = sessions_.find(auth.substr(7));
        if (it == sessions_.end()) return std::nullopt;
        return it->second;
    };
    // The envelope is already JSON text and is inserted as it is; dumping it as a string would
    // quote it. A backup given to put_backup() thus needs valid JSON there.
    auto stored_json = [](const Backup& b) {
        return "{\"revision\":" + std::to_string(b.revision) + ",\"updatedAt\":" + json(b.updated_at).dump() +
               ",\"envelope\":" + b.envelope_json + "}";
    };

    // The outer lambda copies the helpers, which are locals gone by the time a request arrives.
    // The inner one can hold references because `handle` calls it before returning.
    server_->Post("/v1/session", [=, this](const httplib::Request& req, httplib::Response& res) {
        handle(req, res, [&, this](const httplib::Request& r, httplib::Response& out) {
            json body = json::parse(r.body, nullptr, false);
            if (!body.is_object() || !body.contains("identityToken") || !body["identityToken"].is_string() ||
                !body.contains("nonce") || !body["nonce"].is_string()) {
                out.status = 400;
                return;
            }
            // The identity token itself becomes the user's key, which is why backup_of() and
            // put_backup() take it. One user can hold several sessions.
            const std::string token = "session-" + std::to_string(next_session_++);
            sessions_[token] = body["identityToken"].get<std::string>();
            out.set_content(json{{"token", token}}.dump(), "application/json");
        });
    });
    server_->Get("/v1/backup", [=, this](const httplib::Request& req, httplib::Response& res) {
        handle(req, res, [&, this](const httplib::Request& r, httplib::Response& out) {
            auto user = user_of(r);
            if (!user) {
                out.status = 401;
                return;
            }
            auto it = backups_.find(*user);
            if (it == backups_.end()) {
                out.status = 404;
                return;
            }
            out.set_content(stored_json(it->second), "application/json");
        });
    });
    server_->Put("/v1/backup", [=, this](const httplib::Request& req, httplib::Response& res) {
        handle(req, res, [&, this](const httplib::Request& r, httplib::Response& out) {
            auto user = user_of(r);
            if (!user) {
                out.status = 401;
                return;
            }
            json body = json::parse(r.body, nullptr, false);
            if (!body.is_object() || !body.contains("envelope") || !body.contains("baseRevision")) {
                out.status = 400;
                return;
            }
            // The revision rule: an upload must be based on the revision the service holds.
            auto it = backups_.find(*user);
            const json& base_revision = body["baseRevision"];
            // A first upload must send null. With revision 3 stored, 3 passes, while 2, null or
            // the string "3" gets 409; the type test comes first so that get() is not tried on a
            // non-number.
            const bool matches = it == backups_.end()
                                     ? base_revision.is_null()
                                     : base_revision.is_number_integer() &&
                                           base_revision.get<std::int64_t>() == it->second.revision;
            if (!matches) {
                out.status = 409;
                return;
            }
            Backup stored{next_revision_++, "2026-01-01T00:00:00.000Z", body["envelope"].dump()};
            backups_[*user] = stored;
            out.set_content(stored_json(stored), "application/json");
        });
    });
    server_->Post("/v1/session/sign-out", [=, this](const httplib::Request& req, httplib::Response& res) {
        handle(req, res, [&, this](const httplib::Request& r, httplib::Response& out) {
            // An unknown or missing token still gets a success answer, so signing out twice works.
            // Other sessions of the same user stay open.
            const std::string auth = r.get_header_value("Authorization");
            if (auth.rfind("Bearer ", 0) == 0) sessions_.erase(auth.substr(7));
            out.set_content("{}", "application/json");
        });
    });
    server_->Post("/v1/account/delete", [=, this](const httplib::Request& req, httplib::Response& res) {
        handle(req, res, [&, this](const httplib::Request& r, httplib::Response& out) {
            auto user = user_of(r);
            if (!user) {
                out.status = 401;
                return;
            }
            backups_.erase(*user);
            // Ends the calling session too, so its next backup request gets 401.
            std::erase_if(sessions_, [&](const auto& s) { return s.second == *user; });
            out.set_content("{}", "application/json");
        });
    });
}

}  // namespace zentoka::mock

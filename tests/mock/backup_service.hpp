#pragma once
// A stand-in for the backup service on 127.0.0.1: sessions, one backup per user with its
// revision rule, account deletion, and scripted failures. For tests only.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace zentoka::mock {

class BackupService {
public:
    // Starts listening on a free port of 127.0.0.1.
    BackupService();
    ~BackupService();
    BackupService(const BackupService&) = delete;
    BackupService& operator=(const BackupService&) = delete;

    // "http://127.0.0.1:<port>"
    [[nodiscard]] std::string base() const;

    // The next request to `path` (e.g. "v1/backup") gets this status and body instead, after
    // `delay`; queued per path, used once each.
    void script(const std::string& path, int status, std::string body = "{}",
                std::chrono::milliseconds delay = std::chrono::milliseconds(0));

    // Runs `action` once, when the next `method` request to `path` has arrived and before it
    // is answered (from the script, or as the service would): the moment another
    // installation's upload lands, or a test holds a request in flight.
    void before_next(const std::string& method, const std::string& path, std::function<void()> action);

    struct Seen {
        std::string method;
        std::string path;
        std::string authorization;
        std::string content_type;
        std::string body;
    };
    [[nodiscard]] std::vector<Seen> requests() const;

    // The stored backup of the user signed in with `identity_token`, as the service keeps it.
    struct Backup {
        std::int64_t revision = 0;
        std::string updated_at;
        std::string envelope_json;
    };
    [[nodiscard]] std::optional<Backup> backup_of(const std::string& identity_token) const;
    // Puts a backup in place directly (as another installation would have).
    void put_backup(const std::string& identity_token, Backup backup);
    // Ends every session (the next token request answers 401).
    void expire_sessions();

private:
    struct Scripted {
        int status;
        std::string body;
        std::chrono::milliseconds delay;
    };
    void install_routes();

    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<Scripted>> scripted_;
    std::map<std::string, std::vector<std::function<void()>>> before_;  // "METHOD path"
    std::vector<Seen> seen_;
    std::map<std::string, std::string> sessions_;  // token -> user
    std::map<std::string, Backup> backups_;        // user -> backup
    std::int64_t next_revision_ = 1;
    int next_session_ = 1;
};

}  // namespace zentoka::mock

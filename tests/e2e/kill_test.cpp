// Crash safety with the session's real Secret Service: the test host (the real core) is killed
// with SIGKILL at random moments while accounts are imported, added and deleted, and started
// again on what it left. After every kill each listed account still has its secret in the
// keychain, and every account whose add was answered is still listed (unless it was deleted
// since); once the last start has loaded the secrets, the keychain holds exactly the secrets
// of the listed accounts: none that a killed add left without its row.
//
// Runs inside scripts/session (private bus and unlocked throw-away keyring).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core.hpp"
#include "keychain.hpp"

#ifndef ZENTOKA_TEST_HOST
#define ZENTOKA_TEST_HOST ""
#endif

namespace zentoka {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Bounds that keep the loop well inside a CI time slot on a busy machine.
constexpr int KILLS = 30;
constexpr int MIN_KILLS = 10;
constexpr auto BUDGET = 45s;
constexpr auto LARGEST_DELAY = 250ms;

struct Running {
    pid_t pid = -1;
    int port = 0;
};

// Starts the host on `data` and waits for its "listening on" line.
std::optional<Running> start_host(const fs::path& data) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execl(ZENTOKA_TEST_HOST, ZENTOKA_TEST_HOST, "--data", data.c_str(), "--secret-service",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{out[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0) continue;
        char buffer[256];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    const auto colon = line.rfind(':');
    if (!line.starts_with("listening on http://127.0.0.1:") || colon == std::string::npos) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    return Running{pid, std::stoi(line.substr(colon + 1))};
}

std::vector<std::string> listed_accounts(const fs::path& vault) {
    std::vector<std::string> ids;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(vault.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT id FROM accounts", -1, &statement, nullptr) == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
            }
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return ids;
}

// The account ids of every account secret in the keyring, shared and login keychain alike.
std::set<std::string> account_items() {
    const auto keyring = platform::keychain::secret_service();
    std::set<std::string> out;
    for (auto query :
         {keychain::imp::shared_in(keychain::SERVICE, ""),
          platform::keychain::Query{
              std::string(keychain::SERVICE), "", platform::keychain::Keychain::Login, {}, false}}) {
        for (auto& [account, bytes] : keyring->copy_every_account(query).items) {
            Secret wiped(std::move(bytes));
            out.insert(account);
        }
    }
    return out;
}

// Imports a file of links and adds each offered account, and adds accounts by hand, until the
// host stops answering. Every id the host answered is recorded.
class Traffic {
public:
    Traffic(int port, int round) : port_(port), round_(round), thread_([this] { run(); }) {}
    ~Traffic() { thread_.join(); }
    Traffic(const Traffic&) = delete;
    Traffic& operator=(const Traffic&) = delete;

    bool started() const { return started_.load(); }
    std::vector<std::string> acknowledged() {
        std::lock_guard hold(mutex_);
        return ids_;
    }
    // The ids whose delete was sent, answered or not.
    std::vector<std::string> deleting() {
        std::lock_guard hold(mutex_);
        return deleting_;
    }

private:
    std::optional<Json> post(httplib::Client& client, const std::string& command, const std::string& body,
                             const char* type) {
        started_ = true;
        const httplib::Headers headers{{"Origin", "http://127.0.0.1:" + std::to_string(port_)}};
        auto res = client.Post("/ipc/" + command, headers, body, type);
        if (!res || res->status != 200) return std::nullopt;
        return Json::parse(res->body, nullptr, false);
    }

    void run() {
        httplib::Client client("127.0.0.1", port_);
        client.set_connection_timeout(5s);
        client.set_read_timeout(10s);
        for (int batch = 0;; ++batch) {
            std::string file;
            for (int i = 0; i < 3; ++i) {
                file += "otpauth://totp/Shop" + std::to_string(round_) + ":b" + std::to_string(batch) + "n" +
                        std::to_string(i) + "?secret=JBSWY3DPEHPK3PXP&issuer=Shop\n";
            }
            auto view = post(client, "import_file", file, "application/octet-stream");
            if (!view || !view->contains("items")) return;
            for (const auto& item : (*view)["items"]) {
                const Json choice{
                    {"choice",
                     {{"draftId", item["draftId"]}, {"issuer", "Shop"}, {"accountName", "imported"}}}};
                auto id = post(client, "add_from_draft", choice.dump(), "application/json");
                if (!id) return;
                record(*id);
            }
            const Json input{{"input",
                              {{"issuer", "Hand"},
                               {"accountName", "typed"},
                               {"secret", "JBSWY3DPEHPK3PXP"},
                               {"params",
                                {{"kind", "totp"},
                                 {"algorithm", "SHA1"},
                                 {"digits", 6},
                                 {"period", 30},
                                 {"counter", 0}}}}}};
            auto id = post(client, "add_manual", input.dump(), "application/json");
            if (!id) return;
            record(*id);
            // And one of the accounts just added goes again.
            const std::string gone = id->get<std::string>();
            {
                std::lock_guard hold(mutex_);
                deleting_.push_back(gone);
            }
            if (!post(client, "delete_account", Json{{"id", gone}}.dump(), "application/json")) return;
        }
    }

    void record(const Json& id) {
        if (!id.is_string()) return;
        std::lock_guard hold(mutex_);
        ids_.push_back(id.get<std::string>());
    }

    int port_;
    int round_;
    std::atomic<bool> started_{false};
    std::mutex mutex_;
    std::vector<std::string> ids_;
    std::vector<std::string> deleting_;
    std::thread thread_;
};

TEST(KillDuringAdds, NoListedAccountLosesItsSecretAndNoAnsweredAddIsLost) {
    if (std::string_view(ZENTOKA_TEST_HOST).empty()) GTEST_SKIP() << "no test host";
    // Every secret of our service is compared with the vault, and deleted at the end.
    if (std::getenv("ZENTOKA_PRIVATE_KEYRING") == nullptr) {
        GTEST_SKIP() << "runs in a private session of its own (ctest: kill_during_adds_in_session)";
    }
    if (!keychain::imp::shared_available()) GTEST_SKIP() << "no Secret Service in this session";

    char pattern[] = "/tmp/zentoka-kill-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path data = pattern;
    const fs::path vault = data / IDENTIFIER / DATABASE_FILE;

    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> delay_ms(0, static_cast<int>(LARGEST_DELAY.count()));
    std::set<std::string> checked;
    std::vector<std::string> answered;
    std::set<std::string> deleted;
    std::vector<std::string> without_secret;
    int kills = 0;
    const auto begin = std::chrono::steady_clock::now();

    // A busy machine ends the loop at the time budget, but never before MIN_KILLS kills.
    for (int round = 0;
         round < KILLS && (round < MIN_KILLS || std::chrono::steady_clock::now() - begin < BUDGET); ++round) {
        const auto host = start_host(data);
        ASSERT_TRUE(host.has_value()) << "the host did not start on what round " << round - 1 << " left";
        {
            Traffic traffic(host->port, round);
            const auto limit = std::chrono::steady_clock::now() + 20s;
            while (!traffic.started() && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(1ms);
            // The kill lands at a random moment of the imports and adds.
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms(random)));
            ::kill(host->pid, SIGKILL);
            ::waitpid(host->pid, nullptr, 0);
            ++kills;
            for (auto& id : traffic.acknowledged()) answered.push_back(std::move(id));
            for (auto& id : traffic.deleting()) deleted.insert(std::move(id));
        }
        // What the killed run left: each listed account with its secret (a delete killed
        // between its two steps leaves the row of a secret already gone, as it should).
        for (const auto& id : listed_accounts(vault)) {
            if (deleted.contains(id) || !checked.insert(id).second) continue;
            if (auto secret = keychain::imp::load(id);
                !secret && secret.error() == keychain::Status::ItemNotFound) {
                without_secret.push_back(id);
            }
        }
    }
    // A last start on what the last kill left: the vault still opens, and once its secrets are
    // loaded the keychain holds no secret that no row names. A secret the keyring was still
    // storing for the killed run when that start swept is left to the start after it.
    const auto listed = listed_accounts(vault);
    const std::set<std::string> rows(listed.begin(), listed.end());
    std::set<std::string> items;
    // On a busy machine the keyring takes its time over a large vault: each start is given up to
    // two minutes to load its secrets and sweep.
    for (int start = 1; start <= 3; ++start) {
        const auto last = start_host(data);
        ASSERT_TRUE(last.has_value());
        const auto limit = std::chrono::steady_clock::now() + 120s;
        do {
            items = account_items();
            if (std::ranges::includes(rows, items)) break;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < limit);
        ::kill(last->pid, SIGTERM);
        ::waitpid(last->pid, nullptr, 0);
        if (std::ranges::includes(rows, items)) break;
    }

    std::vector<std::string> lost;
    for (const auto& id : answered) {
        if (rows.count(id) == 0 && !deleted.contains(id)) lost.push_back(id);
    }
    std::vector<std::string> without_row;
    std::ranges::set_difference(items, rows, std::back_inserter(without_row));
    std::printf("%d kills, %zu accounts listed, %zu adds answered, %zu deletes sent\n", kills, rows.size(),
                answered.size(), deleted.size());
    std::printf("keychain items without a row: %zu; answered adds lost: %zu\n", without_row.size(),
                lost.size());
    EXPECT_GE(kills, MIN_KILLS);
    EXPECT_FALSE(rows.empty());
    EXPECT_TRUE(without_secret.empty())
        << without_secret.size() << " listed accounts without a secret, e.g. " << without_secret.front();
    EXPECT_TRUE(lost.empty()) << lost.size() << " answered adds lost";
    EXPECT_TRUE(without_row.empty()) << without_row.size() << " keychain items without a row, e.g. "
                                     << without_row.front();
    (void)keychain::imp::remove_every();
    fs::remove_all(data);
}

}  // namespace
}  // namespace zentoka

#pragma once
// One installation for the backup tests: a vault in a temporary directory, Core, an
// in-memory keychain, a host that records events, a scripted Apple sign-in and a clock the
// test moves by hand. It can be restarted, or placed on a given vault directory and keychain.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backup/apple.hpp"
#include "backup/mod.hpp"
#include "backup/sync.hpp"
#include "commands/dispatch.hpp"
#include "core.hpp"
#include "keychain.hpp"
#include "mock/release.hpp"
#include "platform/keychain_memory.hpp"
#include "runtime.hpp"

namespace zentoka::test {

// Runs "main thread" work on a thread of its own, as the event loop would; records events.
class BackupHost : public Host {
public:
    ~BackupHost() override { join(); }
    void emit(std::string_view event, std::string, std::string_view) override {
        std::lock_guard hold(mutex_);
        events_.emplace_back(event);
    }
    void show_window(std::string_view) override {}
    void hide_window(std::string_view) override {}
    void unminimize_window(std::string_view) override {}
    void focus_window(std::string_view) override {}
    bool window_visible(std::string_view) override { return false; }
    void run_on_main(std::function<void()> fn) override {
        std::lock_guard hold(mutex_);
        threads_.emplace_back(std::move(fn));
    }
    void quit() override {}

    std::vector<std::string> take_events() {
        std::lock_guard hold(mutex_);
        return std::exchange(events_, {});
    }
    std::size_t count(std::string_view event) {
        std::lock_guard hold(mutex_);
        return static_cast<std::size_t>(std::count(events_.begin(), events_.end(), event));
    }
    // Also joins the work that the joined work queued (the sign-in releases its session so).
    void join() {
        for (;;) {
            std::vector<std::thread> threads;
            {
                std::lock_guard hold(mutex_);
                threads.swap(threads_);
            }
            if (threads.empty()) return;
            for (auto& t : threads) t.join();
        }
    }

private:
    std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<std::thread> threads_;
};

// The Apple sheet: signs in as `identity` (the mock service's user), or is cancelled.
class ScriptedSignIn : public WebAuthSession {
public:
    explicit ScriptedSignIn(std::shared_ptr<std::string> identity) : identity_(std::move(identity)) {}
    bool available() const override { return true; }
    bool start(const std::string& address, const std::string& scheme,
               std::function<void(std::optional<std::string>, std::optional<int>)> done) override {
        const auto at = address.find("state=") + 6;
        const std::string state = address.substr(at, address.find('&', at) - at);
        if (identity_->empty()) {
            done(std::nullopt, CANCELLED_LOGIN);
        } else {
            done(scheme + "://callback?state=" + state + "&id_token=" + *identity_ + "&code=code-1",
                 std::nullopt);
        }
        return true;
    }

private:
    std::shared_ptr<std::string> identity_;
};

// Real pools for tasks and blocking work; waits on a clock that only the test moves.
class ManualScheduler : public backup::Scheduler {
public:
    void spawn(std::function<void()> task) override {
        begin();
        runtime::spawn([this, task = std::move(task)] {
            task();
            end();
        });
    }
    void spawn_blocking(std::function<void()> work) override { runtime::spawn_blocking(std::move(work)); }
    void after(std::chrono::seconds delay, std::function<void()> task) override {
        std::lock_guard hold(mutex_);
        timers_.push_back({now_ + delay, std::move(task)});
    }
    std::chrono::steady_clock::time_point now() override {
        std::lock_guard hold(mutex_);
        return now_;
    }

    // Moves the clock and starts every wait that is now over, then waits for all tasks.
    void advance(std::chrono::milliseconds by) {
        std::vector<std::function<void()>> due;
        {
            std::lock_guard hold(mutex_);
            now_ += by;
            for (auto it = timers_.begin(); it != timers_.end();) {
                if (it->due <= now_) {
                    due.push_back(std::move(it->task));
                    it = timers_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& task : due) spawn(std::move(task));
        idle();
    }
    [[nodiscard]] std::size_t waiting() {
        std::lock_guard hold(mutex_);
        return timers_.size();
    }
    // Forgets every wait not yet over, as a process that ends does.
    void drop_waits() {
        std::lock_guard hold(mutex_);
        timers_.clear();
    }
    // Waits until no task of ours runs.
    void idle() {
        std::unique_lock hold(mutex_);
        quiet_.wait(hold, [this] { return running_ == 0; });
    }

private:
    struct Timer {
        std::chrono::steady_clock::time_point due;
        std::function<void()> task;
    };
    void begin() {
        std::lock_guard hold(mutex_);
        ++running_;
    }
    void end() {
        std::lock_guard hold(mutex_);
        if (--running_ == 0) quiet_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable quiet_;
    std::size_t running_ = 0;
    std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
    std::vector<Timer> timers_;
};

// One installation. Its keychain is made the process's keychain by use().
class Installation {
public:
    explicit Installation(const std::string& service_base, const std::string& identity = "user-1")
        : Installation(service_base, make_dir(), std::make_shared<platform::keychain::MemoryKeychain>(),
                       identity) {
        owns_dir_ = true;
    }
    // An installation on a vault directory and keychain that outlive it (a program run that
    // another one continues).
    Installation(const std::string& service_base, std::filesystem::path dir,
                 std::shared_ptr<platform::keychain::Backend> keys, const std::string& identity = "user-1")
        : dir_(std::move(dir)),
          identity_(std::make_shared<std::string>(identity)),
          keychain_(std::move(keys)),
          base_(service_base) {
        start();
    }
    ~Installation() {
        stop();
        if (owns_dir_) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }

    // Ends this run of the program (nothing waiting is carried over, as after a quit) and
    // starts it again on the same vault and keychain.
    void restart() {
        stop();
        start();
    }

    void use() { keychain::use_backend(keychain_); }

    // Sends one command as a page would and waits for its answer.
    commands::Reply call(const std::string& name, const std::string& body = "{}") {
        use();
        std::promise<commands::Reply> answer;
        auto future = answer.get_future();
        commands::Request request{"main", name, "application/json", body, {}};
        commands::handle(core, host, std::move(request),
                         [&answer](commands::Reply reply) { answer.set_value(std::move(reply)); });
        auto reply = future.get();
        host.join();
        return reply;
    }

    // Adds an account row, its keychain item and its cached secret.
    void add_account(const std::string& id, const std::string& issuer, const std::string& name,
                     const std::string& secret, std::int64_t updated_at = 1'700'000'000,
                     std::optional<std::string> icon = std::nullopt) {
        use();
        {
            auto store = core->store.lock();
            auto stmt = store->prepare(
                "INSERT INTO accounts(id, issuer, account_name, kind, algorithm, digits, period, counter, "
                "group_id, favorite, color, note, website, icon, sort_order, created_at, updated_at) VALUES "
                "(?1, ?2, ?3, 'totp', 'SHA1', 6, 30, 0, NULL, 0, 'blue', '', '', ?4, "
                "(SELECT COALESCE(MAX(sort_order), -1) + 1 FROM accounts), ?5, ?5)");
            stmt->bind(1, id).bind(2, issuer).bind(3, name).bind(4, icon).bind(5, updated_at);
            if (!stmt->run()) throw std::runtime_error("insert");
        }
        const Secret bytes{std::string_view(secret)};
        if (!keychain::imp::save(id, bytes.bytes())) throw std::runtime_error("keychain");
        (*core->secrets.lock())[id] = bytes.clone();
    }

    std::vector<Account> accounts() { return core->store.lock()->accounts().value(); }
    std::optional<std::string> setting(std::string_view key) { return core->store.lock()->setting(key); }
    std::string phase() {
        use();
        return std::string(backup::text(backup::phase(*core)));
    }

    std::shared_ptr<Core> core;
    BackupHost host;

    ManualScheduler& clock() { return *scheduler_; }
    // The in-memory keychain of an installation made without one of its own.
    platform::keychain::MemoryKeychain& keys() {
        return dynamic_cast<platform::keychain::MemoryKeychain&>(*keychain_);
    }
    void sign_in_as(const std::string& identity) { *identity_ = identity; }

    static std::filesystem::path make_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zentoka-backup-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        return pattern;
    }

private:
    void start() {
        use();
        auto store = Store::open(dir_ / "zentoka.sqlite3");
        if (!store || !store->run_schema() || !store->migrate() || !store->create_default_groups_once()) {
            throw std::runtime_error("cannot prepare the vault");
        }
        LockState lock;
        lock.lock_enabled = true;
        scheduler_ = std::make_shared<ManualScheduler>();
        core = std::make_shared<Core>(std::move(*store), lock, dir_);
        auto wiring = core->backup.wiring.lock();
        wiring->client.base = base_;
        wiring->client.allow_plain_http = true;
        wiring->client.request_timeout = std::chrono::milliseconds(5000);
        wiring->client.answer_limit = std::chrono::milliseconds(10000);
        wiring->scheduler = scheduler_;
        wiring->web_auth = [identity = identity_] { return std::make_unique<ScriptedSignIn>(identity); };
    }
    void stop() {
        scheduler_->idle();
        scheduler_->drop_waits();
        host.join();
        release(core);
    }

    std::filesystem::path dir_;
    bool owns_dir_ = false;
    std::shared_ptr<std::string> identity_;
    std::shared_ptr<platform::keychain::Backend> keychain_;
    std::string base_;
    std::shared_ptr<ManualScheduler> scheduler_;
};

}  // namespace zentoka::test

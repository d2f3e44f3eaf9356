// Start-up with a vault of 1,000 accounts and the lock off: how long setup holds the thread
// that calls it (the main thread in the program) and how long until every secret is in the
// cache, beside one keychain read per account on the calling thread (what start-up held the
// main thread for before the load moved off it and read the secrets in one exchange).
//
// The keychain is the in-memory one unless --real-keyring is given; run that form inside
// scripts/session (private bus and throw-away keyring).

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core.hpp"
#include "keychain.hpp"
#include "support.hpp"
#include "uuid.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using zentoka::bench::CountingHost;
using zentoka::bench::require;
using zentoka::bench::Setting;

constexpr int accounts = 1'000;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const Setting setting(argc, argv);
    // Lives on with the threads start-up leaves running.
    static CountingHost host;

    // A vault of 1,000 accounts with their secrets, onboarded with the lock off.
    std::vector<std::string> ids;
    {
        auto first = zentoka::setup(host, [](std::shared_ptr<zentoka::Core>) {});
        require(first.has_value(), "first start");
        auto store = (*first)->store.lock();
        require(store->exec("INSERT INTO settings VALUES ('onboardingDone','1'),('lockEnabled','0')").has_value(),
                "settings");
        for (int i = 0; i < accounts; ++i) {
            const std::string id = zentoka::uuid::new_v4();
            auto statement = store->prepare(
                "INSERT INTO accounts (id, issuer, account_name, kind, algorithm, digits, period, counter, "
                "group_id, favorite, color, note, website, icon, sort_order, created_at, last_used_at, "
                "updated_at) VALUES (?, 'Bench', ?, 'totp', 'SHA1', 6, 30, 0, NULL, 0, 'blue', '', '', NULL, ?, "
                "100, NULL, 100)");
            require(statement.has_value(), "insert");
            statement->bind(1, id).bind(2, "user" + std::to_string(i)).bind(3, i);
            require(statement->run().has_value(), "insert");
            std::vector<std::uint8_t> secret(10, static_cast<std::uint8_t>(i));
            require(zentoka::keychain::imp::save(id, secret).has_value(), "keychain save");
            ids.push_back(id);
        }
    }

    // The load of every secret on the calling thread, as start-up did it before.
    std::shared_ptr<zentoka::Core> core;
    const auto start = Clock::now();
    auto started = zentoka::setup(host, [&core](std::shared_ptr<zentoka::Core> c) { core = std::move(c); });
    const double setup_ms = ms_since(start);
    require(started.has_value(), "start");
    for (;;) {
        if (!core->secrets_loading.load() && core->secrets.lock()->size() == ids.size()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double loaded_ms = ms_since(start);

    // Before: one keychain read per account, all on the thread that ran setup.
    const auto blocking = Clock::now();
    for (const std::string& id : ids) require(zentoka::keychain::imp::load(id).has_value(), "secret read");
    const double blocking_ms = ms_since(blocking);

    std::printf("start-up with %d accounts, lock off (%s keychain)\n", accounts,
                setting.keychain_name());
    std::printf("  setup, on the calling thread     %9.1f ms  (goal: the window at once)\n", setup_ms);
    std::printf("  every secret in the cache        %9.1f ms  (codes follow)\n", loaded_ms);
    std::printf("  before: one read per account, on the calling thread  %9.1f ms\n", blocking_ms);
    return 0;
}

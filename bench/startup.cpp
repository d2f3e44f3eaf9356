// Start-up with a vault of 5,000 accounts and the lock off: how long setup holds the thread
// that calls it (the main thread in the program), how long until the pages are first told of
// codes (the first screen's secrets in the cache) and until every secret is, beside one
// batched read of every secret (the floor of reading them all) on the same keyring.
//
// The keychain is the in-memory one unless --real-keyring is given; run that form inside
// scripts/session (private bus and throw-away keyring).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatch.hpp"
#include "core.hpp"
#include "keychain.hpp"
#include "support.hpp"
#include "uuid.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using zentoka::bench::CountingHost;
using zentoka::bench::require;
using zentoka::bench::Setting;

constexpr int accounts = 5'000;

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
        // Its load of the (empty) vault ends before the seeding, or it would read the rows being
        // added and hold the timed start that joins it.
        while ((*first)->secrets_loading.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        auto store = (*first)->store.lock();
        require(
            store->exec("INSERT INTO settings VALUES ('onboardingDone','1'),('lockEnabled','0')").has_value(),
            "settings");
        for (int i = 0; i < accounts; ++i) {
            const std::string id = zentoka::uuid::new_v4();
            auto statement = store->prepare(
                "INSERT INTO accounts (id, issuer, account_name, kind, algorithm, digits, period, counter, "
                "group_id, favorite, color, note, website, icon, sort_order, created_at, last_used_at, "
                "updated_at) VALUES (?, 'Bench', ?, 'totp', 'SHA1', 6, 30, 0, NULL, 0, 'blue', '', '', NULL, "
                "?, "
                "100, NULL, 100)");
            require(statement.has_value(), "insert");
            statement->bind(1, id).bind(2, "user" + std::to_string(i)).bind(3, i);
            require(statement->run().has_value(), "insert");
            std::vector<std::uint8_t> secret(10, static_cast<std::uint8_t>(i));
            require(zentoka::keychain::imp::save_new(id, secret).has_value(), "keychain save");
            ids.push_back(id);
        }
    }

    // The load of every secret on the calling thread, as start-up did it before.
    std::shared_ptr<zentoka::Core> core;
    // The first start told the pages too, of its empty vault.
    const int told_before = host.vault_changed();
    const auto start = Clock::now();
    auto started = zentoka::setup(host, [&core](std::shared_ptr<zentoka::Core> c) { core = std::move(c); });
    const double setup_ms = ms_since(start);
    require(started.has_value(), "start");
    std::optional<double> first_codes_ms;
    for (;;) {
        if (!first_codes_ms && host.vault_changed() > told_before) first_codes_ms = ms_since(start);
        if (!core->secrets_loading.load() && core->secrets.lock()->size() == ids.size()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double loaded_ms = ms_since(start);
    if (!first_codes_ms) first_codes_ms = loaded_ms;
    const std::size_t first_screen = std::min<std::size_t>(zentoka::FIRST_SCREEN, ids.size());

    // The longest the main thread is held by one command of a page's start: the vault's rows,
    // and the codes of every account.
    auto main_thread_ms = [&](const char* command) {
        const auto asked = Clock::now();
        zentoka::commands::handle(core, host,
                                  zentoka::commands::Request{"main", command, "application/json", "", {}},
                                  [](zentoka::commands::Reply reply) { require(reply.ok, reply.body); });
        return ms_since(asked);
    };
    const double vault_ms = main_thread_ms("vault");
    const double codes_ms = main_thread_ms("codes");

    // The floor: one read of every secret in one exchange.
    const auto batch = Clock::now();
    require(zentoka::keychain::imp::load_every().has_value(), "batched read");
    const double batch_ms = ms_since(batch);

    std::printf("start-up with %d accounts, lock off (%s keychain)\n", accounts, setting.keychain_name());
    std::printf("  setup, on the calling thread     %9.1f ms  (goal: the window at once)\n", setup_ms);
    std::printf(
        "  pages first told of codes        %9.1f ms  (the first %zu rows' secrets; goal <= 1,500 ms)\n",
        *first_codes_ms, first_screen);
    std::printf("  every secret in the cache        %9.1f ms\n", loaded_ms);
    std::printf("  main thread: `vault` %.1f ms, `codes` %.1f ms  (goal: never more than 50 ms)\n", vault_ms,
                codes_ms);
    std::printf("  floor: one batched read of all   %9.1f ms  (%.2fx)\n", batch_ms, loaded_ms / batch_ms);
    return 0;
}

// End to end through the command layer, the way the add sheet works: one import_file of a
// text of 2,000 otpauth links, then add_from_draft for every item, one request at a time, and
// the wait until the AutoFill list and the pages have caught up. Prints the wall time of each
// step, the AutoFill publications and the "vault-changed" events the burst caused.
//
// The keychain is the in-memory one unless --real-keyring is given; run that form inside
// scripts/session (private bus and throw-away keyring).

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "autofill.hpp"
#include "commands/common.hpp"
#include "commands/dispatch.hpp"
#include "core.hpp"
#include "host.hpp"
#include "keychain.hpp"
#include "otp.hpp"
#include "platform/keychain_memory.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using zentoka::commands::Reply;
using zentoka::commands::Request;
using Json = nlohmann::json;

constexpr int accounts = 2'000;

// Counts the events; window calls do nothing.
class CountingHost final : public zentoka::Host {
public:
    void emit(std::string_view event, std::string /*payload*/, std::string_view /*window*/) override {
        std::lock_guard hold(mutex_);
        if (event == "vault-changed") ++vault_changed_;
    }
    void show_window(std::string_view /*label*/) override {}
    void hide_window(std::string_view /*label*/) override {}
    void unminimize_window(std::string_view /*label*/) override {}
    void focus_window(std::string_view /*label*/) override {}
    bool window_visible(std::string_view /*label*/) override { return true; }
    void run_on_main(std::function<void()> fn) override { fn(); }
    void quit() override {}

    int vault_changed() {
        std::lock_guard hold(mutex_);
        return vault_changed_;
    }

private:
    std::mutex mutex_;
    int vault_changed_ = 0;
};

void require(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench failed: %s\n", what.c_str());
        std::exit(1);
    }
}

// Sends one request and waits for its answer (task commands answer from their task).
Reply send(const std::shared_ptr<zentoka::Core>& core, zentoka::Host& host, Request request) {
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<Reply> reply;
    zentoka::commands::handle(core, host, std::move(request), [&](Reply r) {
        std::lock_guard hold(mutex);
        reply = std::move(r);
        answered.notify_all();
    });
    std::unique_lock hold(mutex);
    answered.wait(hold, [&] { return reply.has_value(); });
    return std::move(*reply);
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const bool real_keyring = argc > 1 && std::string_view(argv[1]) == "--real-keyring";
    char pattern[] = "/tmp/zentoka-bench-XXXXXX";
    require(::mkdtemp(pattern) != nullptr, "temporary directory");
    const std::filesystem::path dir = pattern;
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    if (!real_keyring) zentoka::keychain::use_backend(std::make_shared<zentoka::platform::keychain::MemoryKeychain>());

    auto store = zentoka::Store::open(dir / "zentoka.sqlite3");
    require(store && store->run_schema() && store->migrate() && store->create_default_groups_once(), "vault");
    CountingHost host;
    auto core = std::make_shared<zentoka::Core>(std::move(*store), zentoka::LockState{}, dir);

    std::string file;
    for (int i = 0; i < accounts; ++i) {
        std::vector<std::uint8_t> secret(10, 0x5A);
        for (int b = 0; b < 4; ++b) secret[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i >> (8 * b));
        file += "otpauth://totp/Bench:user" + std::to_string(i) + "?secret=" + zentoka::otp::base32_encode(secret) +
                "&issuer=Bench\n";
    }

    const std::uint64_t publications_before = zentoka::autofill::publications();
    const auto start = Clock::now();
    const Reply imported =
        send(core, host, Request{"main", "import_file", "application/octet-stream", file, {}});
    require(imported.ok, "import_file: " + imported.body);
    const double import_s = seconds_since(start);
    const Json view = Json::parse(imported.body);
    require(view["items"].size() == accounts, "import_file items");

    const auto adding = Clock::now();
    for (const Json& item : view["items"]) {
        const Json args = {{"choice",
                            {{"draftId", item["draftId"]},
                             {"issuer", item["issuer"]},
                             {"accountName", item["accountName"]},
                             {"groupId", nullptr}}}};
        const Reply added = send(core, host, Request{"main", "add_from_draft", "application/json", args.dump(), {}});
        require(added.ok, "add_from_draft: " + added.body);
    }
    const double add_s = seconds_since(adding);
    zentoka::commands::settle_changes(*core);
    const double total_s = seconds_since(start);

    std::printf("import + add %d accounts through the command layer (%s keychain)\n", accounts,
                real_keyring ? "Secret Service" : "in-memory");
    std::printf("  import_file            %8.1f ms\n", import_s * 1e3);
    std::printf("  add_from_draft x %d %8.1f ms  (%.0f accounts/s)\n", accounts, add_s * 1e3, accounts / add_s);
    std::printf("  total, lists settled   %8.1f ms  (goal at most 5,000 ms; about 20 minutes before)\n",
                total_s * 1e3);
    std::printf("  AutoFill publications  %8llu      (one per account before)\n",
                static_cast<unsigned long long>(zentoka::autofill::publications() - publications_before));
    std::printf("  vault-changed events   %8d      (one per account before)\n", host.vault_changed());

    core.reset();
    std::filesystem::remove_all(dir);
    return 0;
}

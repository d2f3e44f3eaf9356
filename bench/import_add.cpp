// End to end through the command layer, the way the add sheet works: one import_file of a
// text of 2,000 otpauth links, then add_from_draft for every item, one request at a time, and
// the wait until the AutoFill list and the pages have caught up. Prints the wall time of each
// step, the AutoFill publications and the "vault-changed" events the burst caused.
//
// The keychain is the in-memory one unless --real-keyring is given; run that form inside
// scripts/session (private bus and throw-away keyring). Then the same number of bare libsecret
// stores (one secret_service_store_sync each, nothing else), one before each add in the same
// keyring, is the floor printed beside the adds.

#include <libsecret/secret.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "autofill.hpp"
#include "commands/common.hpp"
#include "commands/dispatch.hpp"
#include "core.hpp"
#include "otp.hpp"
#include "support.hpp"
#include "uuid.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using zentoka::commands::Reply;
using zentoka::commands::Request;
using Json = nlohmann::json;
using zentoka::bench::CountingHost;
using zentoka::bench::require;
using zentoka::bench::Setting;

constexpr int accounts = 2'000;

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

// The floor: secrets of the adds' size stored the plainest way libsecret offers, one
// secret_service_store_sync each into the default collection, with attributes of the same shape
// as ours. One bare store runs before each add, so both meet the same keyring size and the
// same load of a shared machine; the floor's items are cleared at the end.
class BareStores {
public:
    BareStores() {
        GError* error = nullptr;
        service_ = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        require(service_ != nullptr, "no Secret Service for the floor");
    }
    BareStores(const BareStores&) = delete;
    BareStores& operator=(const BareStores&) = delete;
    ~BareStores() {
        // One delete per item: a single clear of thousands of items outlasts the bus's time-out.
        GError* error = nullptr;
        GHashTable* all = secret_attributes_build(schema(), "service", "bench floor", nullptr);
        GList* items =
            secret_service_search_sync(service_, schema(), all, SECRET_SEARCH_ALL, nullptr, &error);
        g_hash_table_unref(all);
        for (GList* item = items; item != nullptr; item = item->next) {
            (void)secret_item_delete_sync(SECRET_ITEM(item->data), nullptr, nullptr);
        }
        g_list_free_full(items, g_object_unref);
        if (error != nullptr) g_error_free(error);
        g_object_unref(service_);
    }

    // One store; its seconds.
    double store() {
        const std::vector<std::uint8_t> secret(10, 0x5A);
        const std::string account = zentoka::uuid::new_v4();
        const auto start = Clock::now();
        GHashTable* attributes =
            secret_attributes_build(schema(), "service", "bench floor", "account", account.c_str(),
                                    "access-group", "floor", "keychain", "shared", nullptr);
        SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                              static_cast<gssize>(secret.size()), "application/octet-stream");
        GError* error = nullptr;
        const gboolean ok = secret_service_store_sync(
            service_, schema(), attributes, SECRET_COLLECTION_DEFAULT, "bench floor", value, nullptr, &error);
        secret_value_unref(value);
        g_hash_table_unref(attributes);
        require(ok, "bare store");
        return seconds_since(start);
    }

private:
    static const SecretSchema* schema() {
        static SecretSchema* const made = secret_schema_new(
            "org.zentoka.BenchFloor", SECRET_SCHEMA_NONE, "service", SECRET_SCHEMA_ATTRIBUTE_STRING,
            "account", SECRET_SCHEMA_ATTRIBUTE_STRING, "access-group", SECRET_SCHEMA_ATTRIBUTE_STRING,
            "keychain", SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
        return made;
    }
    SecretService* service_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    const Setting setting(argc, argv);
    std::optional<BareStores> bare;
    if (setting.real_keyring) bare.emplace();
    double floor_s = 0;
    auto store = zentoka::Store::open(setting.dir / "zentoka.sqlite3");
    require(store && store->run_schema() && store->migrate() && store->create_default_groups_once(), "vault");
    CountingHost host;
    auto core = std::make_shared<zentoka::Core>(std::move(*store), zentoka::LockState{}, setting.dir);

    std::string file;
    for (int i = 0; i < accounts; ++i) {
        std::vector<std::uint8_t> secret(10, 0x5A);
        for (int b = 0; b < 4; ++b)
            secret[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(i >> (8 * b));
        file += "otpauth://totp/Bench:user" + std::to_string(i) +
                "?secret=" + zentoka::otp::base32_encode(secret) + "&issuer=Bench\n";
    }

    // What start-up does with the lock off (and unlocking with it on) before any command.
    core->load_secrets();

    const std::uint64_t publications_before = zentoka::autofill::publications();
    const auto start = Clock::now();
    const Reply imported =
        send(core, host, Request{"main", "import_file", "application/octet-stream", file, {}});
    require(imported.ok, "import_file: " + imported.body);
    const double import_s = seconds_since(start);
    const Json view = Json::parse(imported.body);
    require(view["items"].size() == accounts, "import_file items");

    double add_s = 0;
    for (const Json& item : view["items"]) {
        if (bare) floor_s += bare->store();
        const Json args = {{"choice",
                            {{"draftId", item["draftId"]},
                             {"issuer", item["issuer"]},
                             {"accountName", item["accountName"]},
                             {"groupId", nullptr}}}};
        const auto adding = Clock::now();
        const Reply added =
            send(core, host, Request{"main", "add_from_draft", "application/json", args.dump(), {}});
        add_s += seconds_since(adding);
        require(added.ok, "add_from_draft: " + added.body);
    }
    zentoka::commands::settle_changes(*core);
    // The floor's stores ran in between; they are not ours.
    const double total_s = seconds_since(start) - floor_s;

    std::printf("import + add %d accounts through the command layer (%s keychain)\n", accounts,
                setting.keychain_name());
    std::printf("  import_file            %8.1f ms\n", import_s * 1e3);
    std::printf("  add_from_draft x %d %8.1f ms  (%.0f accounts/s)\n", accounts, add_s * 1e3,
                accounts / add_s);
    std::printf("  total, lists settled   %8.1f ms  (goal at most 5,000 ms; about 20 minutes before)\n",
                total_s * 1e3);
    if (setting.real_keyring) {
        std::printf("  %d bare libsecret stores %6.1f ms  (the floor, one before each add)\n", accounts,
                    floor_s * 1e3);
        std::printf("  adds against the floor %8.2fx     (goal at most 1.2x)\n", add_s / floor_s);
    }
    std::printf("  AutoFill publications  %8llu      (one per account before)\n",
                static_cast<unsigned long long>(zentoka::autofill::publications() - publications_before));
    std::printf("  vault-changed events   %8d      (one per account before)\n", host.vault_changed());

    core.reset();
    bare.reset();
    return 0;
}

// The `codes` computation for a vault of 1,000 time-based accounts with mixed digests, next to
// two floors of the same digest and key length: one bare OpenSSL HMAC (the key taken in at each
// call) and one HMAC whose key was taken in once beforehand, which is what a computation that
// keeps each secret's key state can reach. Each time-based account costs two HMACs (the current
// and the next code), so "overhead" is what code_for adds on top of two bare ones.
//
// Then the whole `codes` command as a page sends it every second, through the command layer,
// on a vault of 2,000 accounts at rest: its answer's time per call and per account, beside two
// prepared HMACs per account, the floor of any answer that computes every code.

#include <benchmark/benchmark.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "commands/codes.hpp"
#include "commands/dispatch.hpp"
#include "core.hpp"
#include "otp.hpp"
#include "secret.hpp"
#include "store.hpp"
#include "support.hpp"

namespace {

using zentoka::Account;
using zentoka::Algorithm;
using zentoka::Secret;
using Clock = std::chrono::steady_clock;

constexpr std::size_t ACCOUNTS = 1000;
// With seven runs of at least 100 ms, each call of best_ns_per_call takes 0.7 s or more; main
// makes seven such calls, so the program needs about 5 s at least.
constexpr int RUNS = 7;
constexpr auto MIN_RUN = std::chrono::milliseconds(100);

// Keeps an account beside its key. The measured lists hold pointers to these, so the vault must
// neither grow nor go away while they are in use.
struct Entry {
    Account account;
    Secret secret;
};

// Shared by make_vault and bare_hmac_ns, so both sides of the comparison use keys of equal length.
std::size_t key_length(Algorithm algorithm) {
    // The digest's own output length: the key size the usual setup keys have.
    switch (algorithm) {
        case Algorithm::Sha1:
            return 20;
        case Algorithm::Sha256:
            return 32;
        case Algorithm::Sha512:
            return 64;
    }
    return 20;
}

// The returned objects belong to OpenSSL and are not freed by the caller.
const EVP_MD* digest(Algorithm algorithm) {
    switch (algorithm) {
        case Algorithm::Sha1:
            return EVP_sha1();
        case Algorithm::Sha256:
            return EVP_sha256();
        case Algorithm::Sha512:
            return EVP_sha512();
    }
    return EVP_sha1();
}

std::vector<Entry> make_vault(std::mt19937_64& random) {
    std::vector<Entry> vault;
    vault.reserve(ACCOUNTS);
    for (std::size_t i = 0; i < ACCOUNTS; ++i) {
        // The index picks the digest in turn, so 1,000 accounts split into 334 SHA1, 333 SHA256
        // and 333 SHA512.
        const Algorithm algorithm = std::array{Algorithm::Sha1, Algorithm::Sha256, Algorithm::Sha512}[i % 3];
        std::vector<std::uint8_t> key(key_length(algorithm));
        for (auto& b : key) b = static_cast<std::uint8_t>(random());
        Entry entry{Account{}, Secret(std::move(key))};
        entry.account.id = "account-" + std::to_string(i);
        // Digits follow the same i % 3 as the digest, so SHA1 goes with 6 digits, SHA256 with 7
        // and SHA512 with 8. Every fifth account has a 60-second period: account 10 is SHA256, 7
        // digits, 60 seconds.
        entry.account.params = zentoka::Params{
            zentoka::Kind::Totp, algorithm, 6 + static_cast<std::uint32_t>(i % 3), i % 5 == 0 ? 60U : 30U, 0};
        vault.push_back(std::move(entry));
    }
    return vault;
}

// Best (lowest) nanoseconds per call of `body` over several runs, each at least MIN_RUN long.
template <class Body>
double best_ns_per_call(std::size_t calls_per_pass, Body&& body) {
    // Larger than any real timing, so the first run replaces it.
    double best = 1e300;
    for (int run = 0; run < RUNS; ++run) {
        std::size_t passes = 0;
        const auto start = Clock::now();
        auto now = start;
        // The body runs at least once, so passes is never zero. The clock is read after every pass
        // and counted in the time, so a pass should hold enough calls to make that reading
        // negligible.
        do {
            body();
            ++passes;
            now = Clock::now();
        } while (now - start < MIN_RUN);
        const double ns = std::chrono::duration<double, std::nano>(now - start).count();
        // calls_per_pass must be the number of calls one body makes: 100 ms over 50 passes of
        // 1,000 calls gives 100,000,000 / 50,000 = 2,000 ns.
        best = std::min(best, ns / static_cast<double>(passes * calls_per_pass));
    }
    return best;
}

// The list must not be empty, since its size is the divisor. All calls use the same now_ms, so
// every pass repeats the same work.
double codes_ns(const std::vector<const Entry*>& entries, zentoka::commands::Millis now_ms) {
    return best_ns_per_call(entries.size(), [&] {
        for (const Entry* entry : entries) {
            auto view = zentoka::commands::code_for(entry->account, entry->secret.bytes(), now_ms);
            // Without this the compiler could drop the unused result and the work behind it.
            benchmark::DoNotOptimize(view);
        }
    });
}

double bare_hmac_ns(Algorithm algorithm, std::mt19937_64& random) {
    std::vector<std::uint8_t> key(key_length(algorithm));
    for (auto& b : key) b = static_cast<std::uint8_t>(random());
    std::array<std::uint8_t, 8> message{};
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
    // Captured by reference, so it keeps counting across passes and runs and each HMAC gets a new
    // message.
    std::uint64_t counter = 57'000'000;
    constexpr std::size_t CALLS = 1000;
    return best_ns_per_call(CALLS, [&] {
        for (std::size_t i = 0; i < CALLS; ++i) {
            ++counter;
            // Writes the counter with its highest byte first, as HOTP does: 57,000,001 is
            // 0x0365C041 and becomes 00 00 00 00 03 65 C0 41.
            for (std::size_t b = 0; b < message.size(); ++b)
                message[7 - b] = static_cast<std::uint8_t>(counter >> (8 * b));
            unsigned int size = 0;
            // The one-shot form takes the raw key each time, so key setup is part of the reference
            // figure. The output buffer has room for the largest digest.
            HMAC(digest(algorithm), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
                 mac.data(), &size);
            benchmark::DoNotOptimize(mac);
        }
    });
}

// The same HMAC with the key taken in once: the context keeps the keyed digest state and each
// call starts again from it.
double prepared_hmac_ns(Algorithm algorithm, std::mt19937_64& random) {
    std::vector<std::uint8_t> key(key_length(algorithm));
    for (auto& b : key) b = static_cast<std::uint8_t>(random());
    EVP_MAC* mac_kind = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* context = EVP_MAC_CTX_new(mac_kind);
    const std::string name(EVP_MD_get0_name(digest(algorithm)));
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, const_cast<char*>(name.c_str()), 0),
        OSSL_PARAM_construct_end()};
    if (EVP_MAC_init(context, key.data(), key.size(), params) != 1) std::abort();
    std::array<std::uint8_t, 8> message{};
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
    std::uint64_t counter = 57'000'000;
    constexpr std::size_t CALLS = 1000;
    const double ns = best_ns_per_call(CALLS, [&] {
        for (std::size_t i = 0; i < CALLS; ++i) {
            ++counter;
            for (std::size_t b = 0; b < message.size(); ++b)
                message[7 - b] = static_cast<std::uint8_t>(counter >> (8 * b));
            std::size_t size = 0;
            EVP_MAC_init(context, nullptr, 0, nullptr);
            EVP_MAC_update(context, message.data(), message.size());
            EVP_MAC_final(context, mac.data(), &size, mac.size());
            benchmark::DoNotOptimize(mac);
        }
    });
    EVP_MAC_CTX_free(context);
    EVP_MAC_free(mac_kind);
    return ns;
}

// Microseconds per `codes` command on a vault of `count` time-based accounts at rest, every
// secret in the cache, the way a page asks for them.
double codes_command_us(std::size_t count, std::mt19937_64& random) {
    char pattern[] = "/tmp/zentoka-bench-codes-XXXXXX";
    zentoka::bench::require(::mkdtemp(pattern) != nullptr, "temporary directory");
    const std::filesystem::path dir = pattern;
    auto store = zentoka::Store::open(dir / "zentoka.sqlite3");
    zentoka::bench::require(store && store->run_schema() && store->migrate(), "vault");
    for (std::size_t i = 0; i < count; ++i) {
        auto insert = store->prepare(
            "INSERT INTO accounts (id, issuer, account_name, kind, algorithm, digits, period, counter, "
            "group_id, "
            "favorite, color, note, website, icon, sort_order, created_at, updated_at) VALUES (?1, 'Bench', "
            "'user', 'totp', ?2, 6, 30, 0, NULL, 0, 'blue', '', '', NULL, ?3, 1, 1)");
        zentoka::bench::require(insert.has_value(), "insert");
        insert->bind(1, "account-" + std::to_string(i))
            .bind(2, std::string_view(std::array{"SHA1", "SHA256", "SHA512"}[i % 3]))
            .bind(3, static_cast<std::int64_t>(i));
        zentoka::bench::require(insert->run().has_value(), "insert");
    }
    zentoka::bench::CountingHost host;
    auto core = std::make_shared<zentoka::Core>(std::move(*store), zentoka::LockState{}, dir);
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::uint8_t> key(20);
        for (auto& b : key) b = static_cast<std::uint8_t>(random());
        core->secrets.lock()->emplace("account-" + std::to_string(i), Secret(std::move(key)));
    }
    const double ns = best_ns_per_call(1, [&] {
        zentoka::commands::handle(
            core, host, zentoka::commands::Request{"main", "codes", "application/json", "", {}},
            [](zentoka::commands::Reply reply) { benchmark::DoNotOptimize(reply.body); });
    });
    core.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return ns / 1000.0;
}

}  // namespace

int main() {
    std::mt19937_64 random(20240601);
    const std::vector<Entry> vault = make_vault(random);
    const zentoka::commands::Millis now_ms = zentoka::commands::now_ms();

    std::vector<const Entry*> all;
    for (const Entry& entry : vault) all.push_back(&entry);

    std::printf("codes of %zu time-based accounts (mixed SHA1/SHA256/SHA512, 6-8 digits); two HMACs each\n\n",
                vault.size());
    std::printf("%-8s %9s %14s %12s %12s %12s %16s %14s\n", "digest", "accounts", "per account", "bare HMAC",
                "2 x HMAC", "overhead", "prepared HMAC", "2 x prepared");

    double weighted_hmac = 0;
    double weighted_prepared = 0;
    for (const Algorithm algorithm : {Algorithm::Sha1, Algorithm::Sha256, Algorithm::Sha512}) {
        std::vector<const Entry*> entries;
        for (const Entry& entry : vault) {
            if (entry.account.params.algorithm == algorithm) entries.push_back(&entry);
        }
        const double per_account = codes_ns(entries, now_ms);
        const double hmac = bare_hmac_ns(algorithm, random);
        const double prepared = prepared_hmac_ns(algorithm, random);
        weighted_hmac += hmac * static_cast<double>(entries.size());
        weighted_prepared += prepared * static_cast<double>(entries.size());
        std::printf("%-8s %9zu %11.0f ns %9.0f ns %9.0f ns %9.0f ns (%+.0f%%) %10.0f ns %11.0f ns\n",
                    std::string(algorithm.text()).c_str(), entries.size(), per_account, hmac, 2 * hmac,
                    per_account - 2 * hmac, 100.0 * (per_account - 2 * hmac) / (2 * hmac), prepared,
                    2 * prepared);
    }

    const double per_account = codes_ns(all, now_ms);
    const double hmac = weighted_hmac / static_cast<double>(all.size());
    const double prepared = weighted_prepared / static_cast<double>(all.size());
    std::printf("%-8s %9zu %11.0f ns %9.0f ns %9.0f ns %9.0f ns (%+.0f%%) %10.0f ns %11.0f ns\n", "mixed",
                all.size(), per_account, hmac, 2 * hmac, per_account - 2 * hmac,
                100.0 * (per_account - 2 * hmac) / (2 * hmac), prepared, 2 * prepared);
    std::printf("\nagainst the prepared-key floor: %.2fx two prepared HMACs per account\n",
                per_account / (2 * prepared));
    std::printf("\nwhole vault: %.1f us per `codes` computation (1 per second per window)\n",
                per_account * static_cast<double>(all.size()) / 1000.0);

    constexpr std::size_t COMMAND_ACCOUNTS = 2000;
    const double command_us = codes_command_us(COMMAND_ACCOUNTS, random);
    std::printf(
        "\n`codes` command, %zu accounts at rest: %.0f us a call, %.0f ns an account; "
        "floor 2 x prepared HMAC %.0f ns: %.2fx\n",
        COMMAND_ACCOUNTS, command_us, command_us * 1000.0 / COMMAND_ACCOUNTS, 2 * prepared,
        command_us * 1000.0 / COMMAND_ACCOUNTS / (2 * prepared));
    return 0;
}

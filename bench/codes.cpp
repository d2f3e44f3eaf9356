// The `codes` computation for a vault of 1,000 time-based accounts with mixed digests, next to
// one bare OpenSSL HMAC of the same digest and key length. Each time-based account costs two
// HMACs (the current and the next code), so "overhead" is what code_for adds on top of those.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "commands/codes.hpp"
#include "otp.hpp"
#include "secret.hpp"
#include "store.hpp"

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

}  // namespace

int main() {
    // The fixed seed gives the same keys in every run of the program.
    std::mt19937_64 random(20240601);
    const std::vector<Entry> vault = make_vault(random);
    const zentoka::commands::Millis now_ms = zentoka::commands::now_ms();

    std::vector<const Entry*> all;
    for (const Entry& entry : vault) all.push_back(&entry);

    std::printf("codes of %zu time-based accounts (mixed SHA1/SHA256/SHA512, 6-8 digits); two HMACs each\n\n",
                vault.size());
    std::printf("%-8s %9s %14s %12s %12s %12s\n", "digest", "accounts", "per account", "bare HMAC",
                "2 x HMAC", "overhead");

    // Sums each digest's HMAC time multiplied by its number of accounts. Divided by the vault size
    // below, it gives the average HMAC cost for the mix, which the 334/333/333 split makes
    // slightly uneven.
    double weighted_hmac = 0;
    for (const Algorithm algorithm : {Algorithm::Sha1, Algorithm::Sha256, Algorithm::Sha512}) {
        std::vector<const Entry*> entries;
        for (const Entry& entry : vault) {
            if (entry.account.params.algorithm == algorithm) entries.push_back(&entry);
        }
        const double per_account = codes_ns(entries, now_ms);
        const double hmac = bare_hmac_ns(algorithm, random);
        weighted_hmac += hmac * static_cast<double>(entries.size());
        // For example, 1,500 ns per account beside a 600 ns HMAC prints 1,200 ns for two, 300 ns
        // of overhead and +25%.
        std::printf("%-8s %9zu %11.0f ns %9.0f ns %9.0f ns %9.0f ns (%+.0f%%)\n",
                    std::string(algorithm.text()).c_str(), entries.size(), per_account, hmac, 2 * hmac,
                    per_account - 2 * hmac, 100.0 * (per_account - 2 * hmac) / (2 * hmac));
    }

    // Measured anew in vault order, where the digest changes with each account, rather than
    // averaged from the three rows above.
    const double per_account = codes_ns(all, now_ms);
    const double hmac = weighted_hmac / static_cast<double>(all.size());
    std::printf("%-8s %9zu %11.0f ns %9.0f ns %9.0f ns %9.0f ns (%+.0f%%)\n", "mixed", all.size(),
                per_account, hmac, 2 * hmac, per_account - 2 * hmac,
                100.0 * (per_account - 2 * hmac) / (2 * hmac));
    // Nanoseconds per account times accounts, divided by 1,000, is microseconds: 2,000 ns for
    // 1,000 accounts prints 2000.0 us.
    std::printf("\nwhole vault: %.1f us per `codes` computation (1 per second per window)\n",
                per_account * static_cast<double>(all.size()) / 1000.0);
    return 0;
}

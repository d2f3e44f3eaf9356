// Prepares a vault for bench/resident: the data directory of $XDG_DATA_HOME, onboarding done,
// the lock on or off, a hot key of the bench's choice and N time-based accounts whose secrets
// go to the keychain the way the add command stores them.
//
//   bench_resident_seed ACCOUNTS LOCK HOTKEY     e.g.  bench_resident_seed 10 0 control+alt+KeyK

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "commands/accounts.hpp"
#include "core.hpp"
#include "otp.hpp"

int main(int argc, char** argv) {
    using namespace zentoka;
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s ACCOUNTS LOCK(0|1) HOTKEY\n", argv[0]);
        return 2;
    }
    const int count = std::atoi(argv[1]);
    const bool lock_on = std::string(argv[2]) == "1";

    auto dir = data_dir();
    if (!dir) {
        std::fprintf(stderr, "%s\n", dir.error().c_str());
        return 1;
    }
    std::filesystem::create_directories(*dir);
    auto opened = Store::open(*dir / DATABASE_FILE);
    if (!opened) {
        std::fprintf(stderr, "cannot open the vault: %s\n", opened.error().message.c_str());
        return 1;
    }
    Store store = std::move(*opened);
    if (!store.run_schema() || !store.migrate() || !store.create_default_groups_once()) {
        std::fprintf(stderr, "cannot prepare the vault\n");
        return 1;
    }
    for (const auto& [key, value] : {std::pair<std::string, std::string>{"onboardingDone", "1"},
                                     {"lockEnabled", lock_on ? "1" : "0"},
                                     {"quickShortcut", argv[3]}}) {
        if (!store.set_setting(key, value)) {
            std::fprintf(stderr, "cannot write the setting %s\n", key.c_str());
            return 1;
        }
    }

    LockState lock;
    lock.lock_enabled = lock_on;
    Core core(std::move(store), lock, std::filesystem::temp_directory_path());
    static const char* const issuers[] = {"GitHub", "Google", "Dropbox", "AWS",   "Slack",
                                          "Stripe", "GitLab", "Notion",  "Figma", "Discord"};
    // Every account gets its own 20-byte secret, so the rows show as many different codes as a
    // real vault does; the bytes come from a fixed seed, so two runs seed the same vault.
    std::mt19937_64 random(20270104);
    for (int i = 0; i < count; ++i) {
        std::array<std::uint8_t, 20> key{};
        for (auto& byte : key) byte = static_cast<std::uint8_t>(random());
        const std::string link = "otpauth://totp/" + std::string(issuers[i % 10]) + ":user" +
                                 std::to_string(i) + "@example.com?secret=" + otp::base32_encode(key) +
                                 "&issuer=" + issuers[i % 10];
        auto payload = otp::parse_uri(link);
        if (!payload) {
            std::fprintf(stderr, "cannot parse %s\n", link.c_str());
            return 1;
        }
        auto saved = commands::save_new(core, *payload, payload->issuer, payload->account, std::nullopt);
        if (!saved) {
            std::fprintf(stderr, "cannot save account %d: %s\n", i, saved.error().c_str());
            return 1;
        }
    }
    return 0;
}

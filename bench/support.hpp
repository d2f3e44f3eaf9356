#pragma once
// What the benches that run the program's own start-up and commands share: a host that only
// counts the "vault-changed" events, a private data directory, and the choice of keychain.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "host.hpp"
#include "keychain.hpp"
#include "platform/keychain_memory.hpp"

namespace zentoka::bench {

inline void require(bool ok, const std::string& what) {
    if (!ok) {
        std::fprintf(stderr, "bench failed: %s\n", what.c_str());
        std::exit(1);
    }
}

// Counts the "vault-changed" events; window calls do nothing, main-thread calls run at once.
class CountingHost final : public Host {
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

// A throw-away data directory (XDG_DATA_HOME points into it) and the keychain of the run: the
// in-memory one unless the arguments say --real-keyring (then run inside scripts/session).
struct Setting {
    std::filesystem::path dir;
    bool real_keyring = false;

    Setting(int argc, char** argv) : real_keyring(argc > 1 && std::string_view(argv[1]) == "--real-keyring") {
        char pattern[] = "/tmp/zentoka-bench-XXXXXX";
        require(::mkdtemp(pattern) != nullptr, "temporary directory");
        dir = pattern;
        ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        if (!real_keyring) keychain::use_backend(std::make_shared<platform::keychain::MemoryKeychain>());
    }
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;
    ~Setting() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    [[nodiscard]] const char* keychain_name() const { return real_keyring ? "Secret Service" : "in-memory"; }
};

}  // namespace zentoka::bench

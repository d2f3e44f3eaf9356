#pragma once
// An in-process keychain for tests and the test host: items in memory, a log of every call,
// and statuses injected per operation.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "platform/keychain.hpp"

namespace zentoka::platform::keychain {

class MemoryKeychain final : public Backend {
public:
    enum class Op : std::uint8_t { Add, Update, Copy, Remove };

    struct Call {
        Op op;
        Query query;
        friend bool operator==(const Call&, const Call&) = default;
    };

    // Which calls an injected status answers; an absent member matches anything.
    struct Match {
        std::optional<Keychain> keychain = std::nullopt;
        std::optional<std::string> service = std::nullopt;
        std::optional<std::string> account = std::nullopt;
        std::optional<bool> default_keychain_only = std::nullopt;
    };

    MemoryKeychain() = default;
    ~MemoryKeychain() override;

    Status add(const Query& query, std::span<const std::uint8_t> bytes) override;
    Status update(const Query& query, std::span<const std::uint8_t> bytes) override;
    Data copy(const Query& query) override;
    Status remove(const Query& query) override;
    // Logged as a Remove call with the query as given.
    Status remove_every_account(const Query& query) override;
    // Logged as a Copy call with the query as given. An injected Copy failure that matches one
    // of the items fails the whole read with its status, as a locked item does on the Secret
    // Service (the injection is not used up).
    AllData copy_every_account(const Query& query) override;
    bool has_default_keychain() override;

    // The next `times` calls of `op` that match answer `status` and change nothing
    // (times < 0: every such call from now on). Earlier injections are tried first.
    void inject(Op op, Status status, Match match, int times = -1);
    void inject(Op op, Status status);
    // Without a Secret Service: every shared-keychain call answers MissingEntitlement.
    void set_shared_usable(bool usable);
    void set_default_keychain(bool present);

    // Seeds an item without logging a call.
    void put(const Query& query, std::span<const std::uint8_t> bytes);
    // An item's bytes without logging a call; nullopt when absent.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> peek(const Query& query) const;
    [[nodiscard]] std::size_t size() const;

    [[nodiscard]] std::vector<Call> calls() const;
    void clear_calls();

private:
    using Key = std::tuple<Keychain, std::string, std::string, std::string>;
    struct Injection {
        Op op;
        Status status;
        Match match;
        int times;
    };
    static Key key_of(const Query& query);
    // Logs the call and answers an injected or built-in failure, if any.
    std::optional<Status> enter(Op op, const Query& query);
    static void wipe(std::vector<std::uint8_t>& bytes);

    mutable std::mutex mutex_;
    std::map<Key, std::vector<std::uint8_t>> items_;
    std::vector<Call> calls_;
    std::vector<Injection> injections_;
    bool shared_usable_ = true;
    bool default_keychain_ = true;
};

}  // namespace zentoka::platform::keychain

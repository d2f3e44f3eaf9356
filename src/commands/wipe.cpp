#include "commands/wipe.hpp"

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "backup/mod.hpp"
#include "backup/sync.hpp"
#include "commands/lock.hpp"
#include "core.hpp"
#include "keychain.hpp"
#include "otp.hpp"
#include "secret.hpp"
#include "secure_memory.hpp"

namespace zentoka::commands {
namespace {

constexpr std::string_view REVEAL_REASON = "セットアップキーを表示します";
constexpr std::string_view DELETE_REASON = "すべてのデータを削除します";

// A text that held key material; zeroed when it goes out of scope.
class WipedText {
public:
    explicit WipedText(std::string text) : text_(std::move(text)) {}
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    ~WipedText() { cleanse(text_.data(), text_.size()); }
    [[nodiscard]] const std::string& get() const { return text_; }

private:
    std::string text_;
};

// The prompt; a system without device-owner authentication goes on as if it passed.
std::expected<void, std::string> prove_owner(Core& core, std::string_view reason) {
    auto confirmed = confirm(core, reason);
    if (!confirmed && confirmed.error() != AuthFailure::NotAvailable) {
        return fail(confirmed.error());
    }
    return {};
}

}  // namespace

Outcome reveal_secret(Call& call) {
    Core& core = *call.core;
    const std::string& id = call.args.text(0);
    if (auto open = backup::ensure_unlocked(core); !open) return std::unexpected(open.error());
    if (auto proved = prove_owner(core, REVEAL_REASON); !proved) return std::unexpected(proved.error());
    // The app may have locked while the prompt was on screen; a lock then wins.
    if (auto open = backup::ensure_unlocked(core); !open) return std::unexpected(open.error());

    std::optional<Account> account;
    {
        auto store = core.store.lock();
        auto found = store->account(id);
        if (!found) return std::unexpected(db(found.error()));
        account = std::move(*found);
    }
    if (!account) return fail(Error::NotFound);

    Payload payload{account->issuer, account->account_name, Secret(), account->params};
    {
        auto secrets = core.secrets.lock();
        auto cached = secrets->find(id);
        if (cached == secrets->end()) return fail(Error::MissingKey);
        payload.secret = cached->second.clone();
    }

    // The texts below grow as they are built; what they outgrow holds part of the key.
    const secure_memory::WipeFreed wipe;
    const WipedText base32(otp::base32_encode(payload.secret.bytes()));
    const WipedText key(otp::group_key(base32.get()));
    const WipedText uri(otp::make_uri(payload));
    nlohmann::ordered_json view;
    view["key"] = key.get();
    view["uri"] = uri.get();
    // The dispatcher zeroes the texts of the answer once it has been sent.
    return view;
}

Outcome delete_everything(Call& call) {
    Core& core = *call.core;
    if (auto open = backup::ensure_unlocked(core); !open) return std::unexpected(open.error());
    if (auto proved = prove_owner(core, DELETE_REASON); !proved) return std::unexpected(proved.error());

    // Held to the end of the erase: a pull or merge already running would otherwise write the
    // backup's accounts back into the emptied vault, and a waiting upload would store the
    // half-erased one.
    auto operation = core.backup.op_lock.lock();

    std::vector<std::string> ids;
    {
        auto store = core.store.lock();
        auto accounts = store->accounts();
        if (!accounts) return std::unexpected(db(accounts.error()));
        ids.reserve(accounts->size());
        for (auto& account : *accounts) ids.push_back(std::move(account.id));
    }

    for (const auto& id : ids) {
        if (!keychain::imp::remove(id)) return fail(Error::Keychain);
    }
    // Then every other secret of ours too: one that a killed run wrote without its row is
    // listed nowhere, and nothing else would ever remove it.
    if (!keychain::imp::remove_every()) return fail(Error::Keychain);

    if (auto token = backup::session_token(core))
        backup::leave_this_mac(backup::client(core), std::move(*token));
    backup::forget(core);
    backup::set_message(core, std::nullopt);

    {
        auto store = core.store.lock();
        if (auto erased = store->exec("DELETE FROM accounts; DELETE FROM groups;"); !erased) {
            return std::unexpected(db(erased.error()));
        }
        if (auto reset = store->set_setting("defaultGroupsCreated", "0"); !reset) {
            return std::unexpected(db(reset.error()));
        }
        if (auto groups = store->create_default_groups_once(); !groups) {
            return std::unexpected(db(groups.error()));
        }
    }

    // Each Secret zeroes its bytes as the cache drops it.
    core.secrets.lock()->clear();
    operation.release();

    changed(core, call.host);
    return nullptr;
}

}  // namespace zentoka::commands

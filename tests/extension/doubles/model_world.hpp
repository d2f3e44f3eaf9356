#pragma once
// A model's outside world for tests: entries in memory, secrets in a map with a read count,
// scripted authentication and a settable clock.

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ZentokaAutoFill/autofill_model.hpp"
#include "doubles/scripted_authentication.hpp"

namespace zentoka::test {

struct ModelWorld {
    std::vector<autofill_ext::AutoFillEntry> entries;
    std::map<std::string, std::string> secrets;
    int secretReads = 0;
    double now = 59.0;
    std::shared_ptr<AuthenticationScript> auth = std::make_shared<AuthenticationScript>();

    std::vector<std::string> completed;
    int cancelled = 0;

    // With `background`, secret reads of the list wait in `queued` until runBackground().
    bool background = false;
    std::vector<autofill_ext::BackgroundTask> queued;

    // Runs the waiting reads as the background thread would, then hands their results back as
    // the main loop would.
    void runBackground() {
        std::vector<std::function<void()>> results;
        for (auto& task : std::exchange(queued, {})) results.push_back(task());
        for (auto& result : results) result();
    }

    autofill_ext::ModelServices services() {
        std::function<void(autofill_ext::BackgroundTask)> inBackground;
        if (background) {
            inBackground = [this](autofill_ext::BackgroundTask task) { queued.push_back(std::move(task)); };
        }
        return {
            [this] { return entries; },
            [this](std::string_view account) -> std::optional<otp_ext::SecretBytes> {
                ++secretReads;
                auto it = secrets.find(std::string(account));
                if (it == secrets.end()) return std::nullopt;
                return otp_ext::SecretBytes(std::span<const std::uint8_t>(
                    reinterpret_cast<const std::uint8_t*>(it->second.data()), it->second.size()));
            },
            security_ext::DeviceAuthenticator(scriptedContexts(auth)),
            [this] { return otp_ext::dateSince1970(now); },
            std::move(inBackground),
        };
    }

    std::shared_ptr<autofill_ext::AutoFillModel> model(std::vector<std::string> services = {},
                                                       std::optional<std::string> chosen = std::nullopt) {
        return autofill_ext::AutoFillModel::make(
            std::move(services), std::move(chosen),
            [this](const std::string& code) { completed.push_back(code); }, [this] { ++cancelled; },
            this->services());
    }
};

// An entry with the RFC 6238 SHA-1 secret stored under its id.
inline autofill_ext::AutoFillEntry entry(std::string id, std::string issuer, std::string account,
                                         std::string domain = "", bool favorite = false) {
    return {std::move(id), std::move(issuer), std::move(account), std::move(domain), "SHA1", 8, 30, favorite};
}

inline constexpr const char* kRfcSecret = "12345678901234567890";

}  // namespace zentoka::test

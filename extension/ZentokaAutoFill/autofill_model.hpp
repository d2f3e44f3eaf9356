#pragma once
// The state and logic of the AutoFill panel for one request.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZentokaAutoFill/published_list.hpp"
#include "ZentokaOTP/otp_generator.hpp"
#include "ZentokaOTP/secret_bytes.hpp"
#include "ZentokaSecurity/device_authenticator.hpp"

namespace zentoka::autofill_ext {

using otp_ext::Date;

enum class Phase : std::uint8_t { locked, unlocked };

inline constexpr std::string_view kUnlockReason = "fill in a code from Zentoka";
inline constexpr std::string_view kConfirmMessage = "Zentoka couldn't confirm it's you. Try again.";
inline constexpr std::string_view kKeyMessage =
    "This account's key couldn't be read. Open Zentoka once, then try again.";

// Trims spaces and tabs, lower-cases, and takes the host of the text read as a web address,
// or of "https://" and the text; the text itself when neither has a host.
[[nodiscard]] std::string host(std::string_view of);

// Work for another thread: it runs there and returns what is then to be done on the main
// thread.
using BackgroundTask = std::function<std::function<void()>()>;

// What the model reads from the outside world; the extension's own by default.
struct ModelServices {
    std::function<std::vector<AutoFillEntry>()> loadEntries;
    // May be called from the background thread too.
    std::function<std::optional<otp_ext::SecretBytes>(std::string_view account)> readSecret;
    security_ext::DeviceAuthenticator authenticator;
    std::function<Date()> now;
    // Runs the secret reads for the list's rows off the main thread, one after another, and
    // hands their results back on the main thread. Empty: the rows read on the spot.
    std::function<void(BackgroundTask)> inBackground = {};

    [[nodiscard]] static ModelServices system();
    // A background thread for the reads that answers through the GLib main loop.
    [[nodiscard]] static std::function<void(BackgroundTask)> backgroundOnMainLoop();
};

// A row's code as the list shows it.
struct RowCode {
    enum class State : std::uint8_t { ready, pending, unreadable };
    State state;
    std::optional<std::string> code;  // with `ready`
    friend bool operator==(const RowCode&, const RowCode&) = default;
};

// The filtered entries split into the two sections of the list, as indices into `entries`.
struct Listing {
    std::vector<std::size_t> suggested;
    std::vector<std::size_t> others;
};

// Lives on the main thread; built once per request and shared with the authentication reply,
// which finds it gone when the request has ended.
class AutoFillModel : public std::enable_shared_from_this<AutoFillModel> {
public:
    using Complete = std::function<void(const std::string& code)>;
    using Cancel = std::function<void()>;

    // Reads the published list once, now.
    [[nodiscard]] static std::shared_ptr<AutoFillModel> make(std::vector<std::string> services,
                                                             std::optional<std::string> chosen,
                                                             Complete complete, Cancel cancelRequest,
                                                             ModelServices services_);

    // Observed state; every change of one of these calls the observers.
    [[nodiscard]] Phase phase() const { return phase_; }
    [[nodiscard]] bool isAuthenticating() const { return isAuthenticating_; }
    [[nodiscard]] const std::optional<std::string>& message() const { return message_; }
    [[nodiscard]] const std::string& query() const { return query_; }
    void setQuery(std::string query);

    // Runs after every change of an observed property.
    void observe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

    [[nodiscard]] const std::vector<std::string>& services() const { return services_; }
    [[nodiscard]] const std::vector<AutoFillEntry>& entries() const { return entries_; }
    [[nodiscard]] const std::optional<std::string>& chosen() const { return chosen_; }
    [[nodiscard]] const security_ext::DeviceAuthenticator& authenticator() const {
        return world_.authenticator;
    }

    // Recomputed on every read from the query, the services and the entries.
    [[nodiscard]] std::optional<std::string> serviceHost() const;
    [[nodiscard]] std::vector<AutoFillEntry> filtered() const;
    [[nodiscard]] std::vector<AutoFillEntry> suggested() const;
    [[nodiscard]] std::vector<AutoFillEntry> others() const;
    // `suggested` and `others` as indices, worked out again only when the query has changed:
    // the list redraws every second, and a search over a long list is not redone each time.
    [[nodiscard]] const Listing& listing() const;

    // Starts the device-owner prompt unless unlocked already or a prompt is up.
    void unlock();
    // Completes the request with the entry's current code, or shows the key message.
    void fill(const AutoFillEntry& entry);
    // The entry's code at a moment; none while locked or when no code can be made.
    [[nodiscard]] std::optional<std::string> code(const AutoFillEntry& entry, Date at);
    // The code of a row on screen without waiting for the keychain: from the cache, or pending
    // while its secret is read in the background. A row that could not be read is not read
    // again before its next time step, so a locked or failing keychain is not asked once a
    // second per row.
    [[nodiscard]] RowCode rowCode(const AutoFillEntry& entry, Date at);
    // Runs whenever a background read has brought a row's code (or its failure).
    void observeCodes(std::function<void()> observer) { codeObservers_.push_back(std::move(observer)); }
    // Return in the search field: the first suggestion, else the only other entry.
    void submit();
    // The panel's "Cancel".
    void cancelRequest() const;

private:
    AutoFillModel(std::vector<std::string> services, std::optional<std::string> chosen, Complete complete,
                  Cancel cancelRequest, ModelServices world);

    void finishUnlock(std::expected<void, security_ext::DeviceAuthenticator::Failure> result);
    void setPhase(Phase phase);
    void setIsAuthenticating(bool value);
    void setMessage(std::optional<std::string> message);
    void changed() const;

    struct CachedCode {
        std::uint64_t step;
        std::string code;
    };

    Phase phase_ = Phase::locked;
    bool isAuthenticating_ = false;
    std::optional<std::string> message_;
    std::string query_;
    std::vector<std::string> services_;
    std::vector<AutoFillEntry> entries_;
    std::optional<std::string> chosen_;
    Complete complete_;
    Cancel cancelRequest_;
    ModelServices world_;
    void finishRead(const std::string& id, std::uint64_t step, std::optional<std::string> code);
    [[nodiscard]] std::vector<std::size_t> filteredIndices() const;
    [[nodiscard]] std::vector<std::size_t> suggestedIndices(const std::vector<std::size_t>& filtered) const;

    std::map<std::string, CachedCode> cache_;
    // The step at which a row's read failed, and the rows whose read is under way.
    std::map<std::string, std::uint64_t> unreadable_;
    std::map<std::string, std::uint64_t> reading_;
    std::vector<std::function<void()>> observers_;
    std::vector<std::function<void()>> codeObservers_;
    // The hosts of the services and of each entry's domain, worked out on first use.
    mutable bool hostsKnown_ = false;
    mutable std::vector<std::string> serviceHosts_;
    mutable std::vector<std::string> domainHosts_;
    mutable std::optional<std::string> listingQuery_;
    mutable Listing listing_;
};

}  // namespace zentoka::autofill_ext

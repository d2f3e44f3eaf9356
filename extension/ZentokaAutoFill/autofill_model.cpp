/*
 * Turns a list of published entries into what one fill request shows and answers. Entries are
 * loaded once at construction and then filtered by the query and split by host into suggestions
 * and the rest, passed around as indices into that fixed list. No code is produced until
 * authentication has moved the phase to unlocked. After that, codes come from a cache keyed by
 * entry id and time step, filled either on the spot or by a background read whose result is handed
 * back through a weak pointer. Setters notify observers only on a real change, while finished
 * background reads notify a separate set.
 */
#include "autofill_model.hpp"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "ZentokaAutoFill/text_search.hpp"
#include "ZentokaOTP/unicode_text.hpp"
#include "ZentokaOTP/url_components.hpp"

namespace zentoka::autofill_ext {

namespace {

// An empty host counts as no host, so the caller can go on to its next attempt instead of
// accepting a blank one.
std::optional<std::string> hostOfAddress(const std::string& text) {
    // An address without a scheme has a host too when it starts with "//".
    auto components = otp_ext::url::parse(text, /*encodeInvalidCharacters=*/true);
    if (!components || !components->percentEncodedHost) return std::nullopt;
    if (components->percentEncodedHost->empty()) return std::nullopt;
    return *components->percentEncodedHost;
}

std::optional<otp_ext::OTPAlgorithm> algorithmOf(const std::string& text) {
    return otp_ext::algorithmFromRaw(text);  // exact: "sha1" is not a digest here
}

// The entry's code at a step from its secret, which is wiped as soon as the HMAC is done.
std::optional<std::string> codeFrom(std::optional<otp_ext::SecretBytes> secret, const AutoFillEntry& entry,
                                    std::uint64_t step) {
    if (!secret) return std::nullopt;
    auto algorithm = algorithmOf(entry.algorithm);
    if (!algorithm) return std::nullopt;
    auto code = otp_ext::OTPGenerator::hotp(secret->bytes(), step, *algorithm, entry.digits);
    secret->clear();
    if (!code) return std::nullopt;
    return *code;
}

}  // namespace

std::string host(std::string_view of) {
    const std::string s = otp_ext::text::lowercased(otp_ext::text::trimSpacesAndTabs(of));
    if (auto h = hostOfAddress(s)) return *h;
    // A bare domain such as "github.com/login" has no host when parsed alone, since it reads as a
    // path; with the scheme in front the same text gives "github.com".
    if (auto h = hostOfAddress("https://" + s)) return *h;
    // Blank input ends here as an empty string, which the callers in this class treat as "no
    // host".
    return s;
}

// The constructor is private, so `make_shared` cannot reach it. The model must be owned by a
// shared pointer, because the authentication reply and the background reads take
// `weak_from_this()`.
std::shared_ptr<AutoFillModel> AutoFillModel::make(std::vector<std::string> services,
                                                   std::optional<std::string> chosen, Complete complete,
                                                   Cancel cancelRequest, ModelServices world) {
    return std::shared_ptr<AutoFillModel>(new AutoFillModel(std::move(services), std::move(chosen),
                                                            std::move(complete), std::move(cancelRequest),
                                                            std::move(world)));
}

AutoFillModel::AutoFillModel(std::vector<std::string> services, std::optional<std::string> chosen,
                             Complete complete, Cancel cancelRequest, ModelServices world)
    : services_(std::move(services)),
      chosen_(std::move(chosen)),
      complete_(std::move(complete)),
      cancelRequest_(std::move(cancelRequest)),
      world_(std::move(world)) {
    // The indices kept in the listing and in the host table stay valid because the entries are not
    // changed after this.
    entries_ = world_.loadEntries();
}

void AutoFillModel::changed() const {
    // A copy: an observer may add another while being told.
    const auto observers = observers_;
    for (const auto& observer : observers) observer();
}

void AutoFillModel::setPhase(Phase phase) {
    if (phase_ == phase) return;
    phase_ = phase;
    changed();
}

void AutoFillModel::setIsAuthenticating(bool value) {
    if (isAuthenticating_ == value) return;
    isAuthenticating_ = value;
    changed();
}

void AutoFillModel::setMessage(std::optional<std::string> message) {
    if (message_ == message) return;
    message_ = std::move(message);
    changed();
}

void AutoFillModel::setQuery(std::string query) {
    if (query_ == query) return;
    query_ = std::move(query);
    changed();
}

// Gives the host of the first service that has one; services that come out blank are skipped.
std::optional<std::string> AutoFillModel::serviceHost() const {
    for (const auto& service : services_) {
        std::string h = host(service);
        if (!h.empty()) return h;
    }
    return std::nullopt;
}

// Keeps the order of the entries. A query of only spaces and tabs trims to nothing and so matches
// every entry, while any other must be found in the issuer, the account name or the domain.
std::vector<std::size_t> AutoFillModel::filteredIndices() const {
    const std::string search = otp_ext::text::trimSpacesAndTabs(query_);
    std::vector<std::size_t> out;
    out.reserve(search.empty() ? entries_.size() : 0);
    TextSearch matcher(search);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const auto& e = entries_[i];
        if (search.empty() || matcher.foundIn(e.issuer) || matcher.foundIn(e.accountName) ||
            matcher.foundIn(e.domain)) {
            out.push_back(i);
        }
    }
    return out;
}

std::vector<std::size_t> AutoFillModel::suggestedIndices(const std::vector<std::size_t>& filtered) const {
    // The services and the entries are fixed for the model's life: their hosts are worked out
    // once, not for every entry of every redraw.
    if (!hostsKnown_) {
        for (const auto& service : services_) {
            std::string h = host(service);
            if (!h.empty()) serviceHosts_.push_back(std::move(h));
        }
        domainHosts_.reserve(entries_.size());
        // Blank hosts are kept here, unlike those of the services, because this table is read with
        // the entry's own index.
        for (const auto& e : entries_) domainHosts_.push_back(host(e.domain));
        hostsKnown_ = true;
    }
    std::vector<std::size_t> out;
    if (serviceHosts_.empty()) return out;
    for (std::size_t i : filtered) {
        const std::string& hd = domainHosts_[i];
        if (hd.empty()) continue;
        // An entry matches its own host and subdomains of it. For the service "login.github.com"
        // (16 characters) and the domain "github.com" (10), the character at 16 - 10 - 1 = 5 is
        // the dot, so it matches; "notgithub.com" has a "t" at index 2 and does not. The reverse
        // does not hold: an entry for "login.github.com" is not suggested on "github.com".
        const bool match = std::ranges::any_of(serviceHosts_, [&hd](const std::string& hs) {
            return hs == hd ||
                   (hs.size() > hd.size() && hs.ends_with(hd) && hs[hs.size() - hd.size() - 1] == '.');
        });
        if (match) out.push_back(i);
    }
    return out;
}

std::vector<AutoFillEntry> AutoFillModel::filtered() const {
    std::vector<AutoFillEntry> out;
    for (std::size_t i : filteredIndices()) out.push_back(entries_[i]);
    return out;
}

const Listing& AutoFillModel::listing() const {
    // `listingQuery_` starts out unset, so the first call computes the listing even for an empty
    // query. The returned reference shows new contents once a later call sees another query.
    if (listingQuery_ == query_) return listing_;
    Listing listing;
    listing.others = filteredIndices();
    listing.suggested = suggestedIndices(listing.others);
    // An entry with the id of a suggested one is not another, also when the list has it twice.
    if (!listing.suggested.empty()) {
        // The views point into the ids held by `entries_`, which outlives this set.
        std::unordered_set<std::string_view> suggestedIds;
        for (std::size_t i : listing.suggested) suggestedIds.insert(entries_[i].id);
        std::erase_if(listing.others, [&](std::size_t i) { return suggestedIds.contains(entries_[i].id); });
    }
    listing_ = std::move(listing);
    listingQuery_ = query_;
    return listing_;
}

std::vector<AutoFillEntry> AutoFillModel::suggested() const {
    std::vector<AutoFillEntry> out;
    for (std::size_t i : listing().suggested) out.push_back(entries_[i]);
    return out;
}

std::vector<AutoFillEntry> AutoFillModel::others() const {
    std::vector<AutoFillEntry> out;
    for (std::size_t i : listing().others) out.push_back(entries_[i]);
    return out;
}

void AutoFillModel::unlock() {
    if (phase_ == Phase::unlocked || isAuthenticating_) return;
    // Set before the prompt is asked for, so a reply delivered at once still finds the flag up and
    // clears it.
    setIsAuthenticating(true);
    setMessage(std::nullopt);
    // The reply may outlive the request; it then finds no model and does nothing.
    world_.authenticator.authenticate(std::string(kUnlockReason), [weak = weak_from_this()](auto result) {
        if (auto self = weak.lock()) self->finishUnlock(result);
    });
}

void AutoFillModel::finishUnlock(std::expected<void, security_ext::DeviceAuthenticator::Failure> result) {
    using Failure = security_ext::DeviceAuthenticator::Failure;
    if (result) {
        // The phase must change before the fill below, as `code` returns nothing while locked.
        setPhase(Phase::unlocked);
        if (chosen_) {
            auto it =
                std::ranges::find_if(entries_, [this](const AutoFillEntry& e) { return e.id == *chosen_; });
            if (it != entries_.end()) {
                const AutoFillEntry entry = *it;
                fill(entry);
            }
        }
        setIsAuthenticating(false);
        return;
    }
    // Cancelling leaves no message: `unlock` has already removed the previous one.
    if (result.error() == Failure::cancelled) {
        setIsAuthenticating(false);
        return;
    }
    setMessage(std::string(kConfirmMessage));
    setIsAuthenticating(false);
}

std::optional<std::string> AutoFillModel::code(const AutoFillEntry& entry, Date at) {
    if (phase_ != Phase::unlocked) return std::nullopt;
    auto step = otp_ext::OTPGenerator::timeStep(at, entry.period);
    if (!step) return std::nullopt;
    // A code cached for step 7 is served as long as the moment falls in step 7; at step 8 the
    // secret is read again and the entry replaced.
    if (auto it = cache_.find(entry.id); it != cache_.end() && it->second.step == *step)
        return it->second.code;
    auto code = codeFrom(world_.readSecret(entry.id), entry, *step);
    if (!code) return std::nullopt;
    cache_.insert_or_assign(entry.id, CachedCode{*step, *code});
    return code;
}

// The order of the checks matters: a ready code wins, then a failure remembered for this step, and
// only then is a read started or found under way.
RowCode AutoFillModel::rowCode(const AutoFillEntry& entry, Date at) {
    const RowCode unreadable{RowCode::State::unreadable, std::nullopt};
    if (phase_ != Phase::unlocked) return unreadable;
    auto step = otp_ext::OTPGenerator::timeStep(at, entry.period);
    if (!step) return unreadable;
    if (auto it = cache_.find(entry.id); it != cache_.end() && it->second.step == *step)
        return {RowCode::State::ready, it->second.code};
    if (auto it = unreadable_.find(entry.id); it != unreadable_.end() && it->second == *step)
        return unreadable;
    if (!world_.inBackground) {
        auto made = code(entry, at);
        if (!made) {
            unreadable_.insert_or_assign(entry.id, *step);
            return unreadable;
        }
        return {RowCode::State::ready, std::move(made)};
    }
    // One read per account and step: redraws during a slow read get `pending` and do not queue
    // another.
    if (auto it = reading_.find(entry.id); it != reading_.end() && it->second == *step)
        return {RowCode::State::pending, std::nullopt};
    // Recorded before the task is handed over, so that `finishRead` finds the mark to remove
    // however soon it runs.
    reading_.insert_or_assign(entry.id, *step);
    // The task holds its own copies: the model stays on the main thread.
    world_.inBackground([read = world_.readSecret, entry, step = *step, weak = weak_from_this()] {
        // This part runs off the main thread and uses only the captured copies; the weak pointer
        // is passed on and locked only in the function returned for the main thread.
        auto made = codeFrom(read(entry.id), entry, step);
        return std::function<void()>([weak, id = entry.id, step, made = std::move(made)]() mutable {
            if (auto self = weak.lock()) self->finishRead(id, step, std::move(made));
        });
    });
    return {RowCode::State::pending, std::nullopt};
}

void AutoFillModel::finishRead(const std::string& id, std::uint64_t step, std::optional<std::string> code) {
    // If a read for step 8 has begun while the one for step 7 was still running, the late result
    // of step 7 leaves the mark of step 8 in place.
    if (auto it = reading_.find(id); it != reading_.end() && it->second == step) reading_.erase(it);
    if (code) {
        // A later step's code, made meanwhile by a fill, stays.
        auto it = cache_.find(id);
        if (it == cache_.end() || it->second.step <= step)
            cache_.insert_or_assign(id, CachedCode{step, *code});
    } else {
        unreadable_.insert_or_assign(id, step);
    }
    // Copied for the same reason as in `changed`: an observer may register another during the
    // loop.
    const auto observers = codeObservers_;
    for (const auto& observer : observers) observer();
}

// Reads the secret on the calling thread when the cache has no code for the current step. It does
// not look at `unreadable_`, so choosing a row tries the keychain again even after its background
// read failed in the same step.
void AutoFillModel::fill(const AutoFillEntry& entry) {
    if (auto current = code(entry, world_.now())) {
        complete_(*current);
        return;
    }
    setMessage(std::string(kKeyMessage));
}

void AutoFillModel::submit() {
    const Listing& list = listing();
    std::optional<std::size_t> pick;
    // Suggestions are taken in list order, so the first one wins even when there are several.
    // Without any, a single remaining entry is unambiguous; with two or more, or none, nothing is
    // filled.
    if (!list.suggested.empty()) {
        pick = list.suggested.front();
    } else if (list.others.size() == 1) {
        pick = list.others.front();
    }
    if (!pick) return;
    const AutoFillEntry entry = entries_[*pick];  // fill may end the request and the model
    fill(entry);
}

void AutoFillModel::cancelRequest() const { cancelRequest_(); }

}  // namespace zentoka::autofill_ext

// One frame of the AutoFill panel's list with 200 accounts whose secrets are in the session's
// real Secret Service: the time `describe` takes on the panel's thread, beside the 16 ms of a
// 60 Hz frame. Run it inside scripts/session (a private keyring):
//
//   scripts/session build/bench/bench_autofill_describe
//
// The secrets of the rows on screen are read on the background thread; the former way, every
// row read on the panel's thread at each time step, is measured once for comparison.

#include <glib.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ZentokaAutoFill/autofill_view.hpp"
#include "ZentokaAutoFill/secret_reader.hpp"
#include "autofill_support.hpp"
#include "platform/keychain.hpp"

namespace {

using namespace zentoka::autofill_ext;
namespace keychain = zentoka::platform::keychain;
using Clock = std::chrono::steady_clock;

constexpr int ACCOUNTS = 200;
constexpr int LONG_LIST = 100'000;
// onScreenReady reads this many rows from the first section with at(), so any list it is given
// must show at least 12 rows there, or std::out_of_range ends the run.
constexpr std::size_t ON_SCREEN = 12;  // rows of the 460-point panel
constexpr double FRAME_MS = 16.0;
constexpr const char* GROUP = "7KQ4MV2XPD.morveltazentokamac";

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Times a single call. The clock is read before d is destroyed, so freeing the description is not
// counted. Any face other than the list aborts the run, because a locked or empty panel would
// otherwise report a time for much less work.
double timeDescribe(AutoFillModel& model, Date at, VisibleRows rows) {
    const auto start = Clock::now();
    const PanelDescription d = describe(model, at, rows);
    const double ms = msSince(start);
    if (!std::holds_alternative<ListFace>(d.face)) std::abort();
    return ms;
}

// Asks for the same rows as a measured frame and looks for a code in each one. It calls describe
// itself, so it must not run between two frames that are meant to be compared.
bool onScreenReady(AutoFillModel& model, Date at) {
    const auto d = describe(model, at, {0, ON_SCREEN});
    const auto& sections = std::get<std::vector<AccountSection>>(std::get<ListFace>(d.face).content);
    for (std::size_t i = 0; i < ON_SCREEN; ++i) {
        if (!sections.at(0).rows.at(i).code) return false;
    }
    return true;
}

void report(const char* what, double ms) {
    std::printf("%-62s %9.3f ms   (reference: %.0f ms per frame)\n", what, ms, FRAME_MS);
}

}  // namespace

int main() {
    if (std::getenv("ZENTOKA_IN_SESSION") == nullptr) {
        std::fprintf(stderr, "needs the private session's Secret Service: run under scripts/session\n");
        return 1;
    }
    const auto backend = keychain::secret_service();
    const BundleInfo info(nlohmann::json{{"ZentokaKeychainGroup", GROUP}});
    std::vector<AutoFillEntry> entries;
    std::vector<keychain::Query> stored;
    const std::vector<std::uint8_t> secret = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0',
                                              '1', '2', '3', '4', '5', '6', '7', '8', '9', '0'};
    for (int i = 0; i < ACCOUNTS; ++i) {
        keychain::Query q;
        q.service = std::string(kSecretService);
        // The process id keeps the names of two runs apart: process 4711 stores bench-4711-0 to
        // bench-4711-199.
        q.account = "bench-" + std::to_string(::getpid()) + "-" + std::to_string(i);
        q.keychain = keychain::Keychain::Shared;
        q.access_group = GROUP;
        if (backend->add(q, secret) != keychain::Status::Success) {
            std::fprintf(stderr, "the Secret Service refused an item\n");
            return 1;
        }
        stored.push_back(q);
        // The entry's id is the account name the secret was stored under; the model hands that id
        // to readSecret, so the two must stay equal.
        entries.push_back({q.account, "Issuer " + std::to_string(i), "user", "", "SHA1", 6, 30, false});
    }

    // Both entries and info are captured by reference and are declared before every model, so they
    // outlive them. With background false the last service is an empty function, which gives the
    // model no thread to hand its reads to.
    const auto makeModel = [&](bool background) {
        ModelServices services{
            [&entries] { return entries; },
            [&info, backend](std::string_view account) { return readSecret(account, info, *backend); },
            zentoka::security_ext::DeviceAuthenticator(
                [] { return std::make_unique<zentoka::bench::Yes>(); }),
            [] { return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now()); },
            background ? ModelServices::backgroundOnMainLoop() : std::function<void(BackgroundTask)>{},
        };
        auto model = AutoFillModel::make(
            {}, std::nullopt, [](const std::string&) {}, [] {}, std::move(services));
        // bench::Yes replies inside the call, so no prompt has to be answered before the first
        // describe.
        model->unlock();
        return model;
    };

    // 1,800,000,000 is 60,000,000 x 30, so step1 is the first second of a 30-second step and
    // step2, 30 seconds later, the first second of the next. Fixed dates keep a run from crossing
    // a step in the middle of a measurement.
    const Date step1 = zentoka::otp_ext::dateSince1970(1'800'000'000.0);
    const Date step2 = zentoka::otp_ext::dateSince1970(1'800'000'030.0);
    std::printf("AutoFill panel, %d accounts on the real keyring, %zu rows on screen\n", ACCOUNTS, ON_SCREEN);

    {
        auto model = makeModel(true);
        // This has to be the model's first describe; an earlier one would already have asked for
        // the codes.
        report("describe, first frame of a time step", timeDescribe(*model, step1, {0, ON_SCREEN}));
        // The wait blocks in the main loop until a source is dispatched, then looks again, so the
        // figure includes those extra describe calls.
        const auto start = Clock::now();
        while (!onScreenReady(*model, step1)) g_main_context_iteration(nullptr, TRUE);
        std::printf("%-62s %9.3f ms   (background thread, not a frame)\n",
                    "codes of the rows on screen ready after", msSince(start));
        std::vector<double> frames;
        // An odd number of frames gives a true middle: after sorting, index 31 / 2 = 15 has 15
        // frames on either side.
        for (int i = 0; i < 31; ++i) frames.push_back(timeDescribe(*model, step1, {0, ON_SCREEN}));
        std::ranges::sort(frames);
        report("describe, later frames of the step (median of 31)", frames[frames.size() / 2]);
        // Taken once, since a second call with step2 would no longer be the first frame of its
        // step.
        report("describe, first frame of the next step", timeDescribe(*model, step2, {0, ON_SCREEN}));
        report("describe, frame after scrolling to rows 100-111",
               timeDescribe(*model, step2, {100, ON_SCREEN}));
        model->setQuery("issuer 1");
        frames.clear();
        for (int i = 0; i < 31; ++i) frames.push_back(timeDescribe(*model, step2, {0, ON_SCREEN}));
        std::ranges::sort(frames);
        report("describe while searching \"issuer 1\" (median of 31)", frames[frames.size() / 2]);
        // Work already queued on the main loop is run off here, while the model still exists.
        model->setQuery("");
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
    {
        auto model = makeModel(false);
        report("former way: every row read on the panel's thread", timeDescribe(*model, step1, {}));
    }
    {
        // A list far beyond any vault: the 200 accounts first, then 99,800 more.
        for (int i = ACCOUNTS; i < LONG_LIST; ++i) {
            // Nothing is stored in the keyring for these ids. The wait below needs codes in rows 0
            // to 11, which therefore have to come from the stored accounts at the front.
            entries.push_back({"listed-" + std::to_string(i), "Issuer " + std::to_string(i), "user",
                               "site" + std::to_string(i) + ".example", "SHA1", 6, 30, false});
        }
        // Made only after entries has grown, so that this model loads the long list.
        auto model = makeModel(true);
        (void)timeDescribe(*model, step1, {0, ON_SCREEN});
        while (!onScreenReady(*model, step1)) g_main_context_iteration(nullptr, TRUE);
        std::vector<double> frames;
        for (int i = 0; i < 9; ++i) frames.push_back(timeDescribe(*model, step1, {0, ON_SCREEN}));
        std::ranges::sort(frames);
        std::printf("\n");
        report("describe with 100,000 listed accounts (median of 9)", frames[frames.size() / 2]);
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }

    for (const auto& q : stored) (void)backend->remove(q);
    return 0;
}

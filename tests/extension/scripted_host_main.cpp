// zentoka-autofill-scripted: the host program with a scripted device-owner check, for the tests
// that drive the real panel on a display. Everything else is the real thing: the information
// file beside it, the application-group container and the Secret Service.
//
//   zentoka-autofill-scripted [--auth=success|cancel|fail] [--auth-delay-ms=N] HOST-ARGUMENTS...

#include <glib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "ZentokaAutoFill/autofill_model.hpp"
#include "ZentokaAutoFill/published_list.hpp"
#include "ZentokaAutoFill/secret_reader.hpp"
#include "host/host.hpp"

namespace {

using zentoka::security_ext::AuthenticationError;
using zentoka::security_ext::Policy;

// Answers each prompt after a delay on the main loop, as the system prompt would.
class DelayedContext final : public zentoka::security_ext::AuthenticationContext {
public:
    DelayedContext(std::string outcome, unsigned delayMs) : outcome_(std::move(outcome)), delayMs_(delayMs) {}
    // Reports the check as possible, so that the flow goes on to evaluatePolicy.
    bool canEvaluatePolicy(Policy) override { return true; }
    std::int64_t biometryType() override { return 0; }
    void setLocalizedFallbackTitle(std::optional<std::string>) override {}
    // Returns at once and answers later from the GLib main loop, which must be running. Even a
    // delay of 0 waits for the loop, so the reply never arrives inside this call.
    void evaluatePolicy(Policy, const std::string&,
                        std::function<void(bool, std::optional<AuthenticationError>)> reply) override {
        // Holds its own copies, so the answer does not depend on the context still being alive
        // when the timer fires.
        struct Pending {
            std::string outcome;
            std::function<void(bool, std::optional<AuthenticationError>)> reply;
        };
        // Ownership passes to the timer, whose destroy notification deletes it once the source is
        // removed.
        auto* pending = new Pending{outcome_, std::move(reply)};
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, delayMs_,
            [](gpointer p) -> gboolean {
                auto* answer = static_cast<Pending*>(p);
                const std::string domain(zentoka::security_ext::kLAErrorDomain);
                if (answer->outcome == "success") {
                    answer->reply(true, std::nullopt);
                } else if (answer->outcome == "cancel") {
                    answer->reply(false, AuthenticationError{domain, -2});
                } else {
                    // Catches every other outcome, so a misspelt --auth value fails the check as
                    // well.
                    answer->reply(false, AuthenticationError{domain, -1});
                }
                // Makes the timer fire once; otherwise reply would be called again after each
                // delay.
                return G_SOURCE_REMOVE;
            },
            pending, [](gpointer p) { delete static_cast<Pending*>(p); });
    }

private:
    std::string outcome_;
    unsigned delayMs_;
};

}  // namespace

int main(int argc, char** argv) {
    std::string outcome = "success";
    unsigned delayMs = 0;
    std::vector<char*> rest{argv[0]};
    // The two options may stand anywhere and are taken out; the others keep their order. The
    // offsets 7 and 16 are the prefix lengths, so --auth=cancel leaves cancel.
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--auth=", 7) == 0) {
            outcome = argv[i] + 7;
        } else if (std::strncmp(argv[i], "--auth-delay-ms=", 16) == 0) {
            delayMs = static_cast<unsigned>(std::stoul(argv[i] + 16));
        } else {
            rest.push_back(argv[i]);
        }
    }
    // An argv array ends with a null pointer, which the count below leaves out: program, one host
    // argument and the null make size 3 and argc 2.
    rest.push_back(nullptr);
    // Captures by value, so each call can build fresh services, with a new DelayedContext for each
    // one the authenticator asks for.
    auto services = [outcome, delayMs] {
        using namespace zentoka::autofill_ext;
        return ModelServices{
            [] { return loadEntries(); },
            [](std::string_view account) { return readSecret(account); },
            zentoka::security_ext::DeviceAuthenticator(
                [outcome, delayMs] { return std::make_unique<DelayedContext>(outcome, delayMs); }),
            [] { return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now()); },
            ModelServices::backgroundOnMainLoop(),
        };
    };
    return zentoka::autofill_host::run(static_cast<int>(rest.size() - 1), rest.data(), services);
}

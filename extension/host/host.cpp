/*
 * Runs the one-time-code panel as a command-line program: it parses the arguments, hands the
 * request to a view controller and prints one JSON line with the outcome. The controller answers
 * through a context shared with the run, which keeps the first answer and its exit status.
 * Requests that need no panel are answered before GTK starts; the others build a window and wait
 * in the main loop until an answer ends it. The exit status is 0 for a code, 1 for a cancel or no
 * answer, and 2 for bad arguments or a missing display.
 */
#include "host.hpp"

#include <gtk/gtk.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "ZentokaAutoFill/panel_window.hpp"

namespace zentoka::autofill_host {

using namespace zentoka::autofill_ext;

namespace {

constexpr const char* kUsage =
    "usage: zentoka-autofill [--type one-time-code|password|passkey-assertion|passkey-registration]\n"
    "                        [--record ID] [--without-ui] [--] SERVICE...\n"
    "Without --type, --record and --without-ui the services are offered as a list; otherwise they\n"
    "form one credential request for a single service.\n";

std::optional<CredentialRequestType> typeNamed(const std::string& name) {
    if (name == "one-time-code") return CredentialRequestType::oneTimeCode;
    if (name == "password") return CredentialRequestType::password;
    if (name == "passkey-assertion") return CredentialRequestType::passkeyAssertion;
    if (name == "passkey-registration") return CredentialRequestType::passkeyRegistration;
    return std::nullopt;
}

// The system's side of the request: prints the first answer and ends the run.
class HostContext final : public ExtensionContext {
public:
    void completeOneTimeCodeRequest(const std::string& code) override { answer(completionLine(code), 0); }
    void cancelRequest(ExtensionErrorCode error) override { answer(cancellationLine(error), 1); }

    [[nodiscard]] bool answered() const { return status_.has_value(); }
    [[nodiscard]] int status() const { return status_.value_or(1); }

private:
    void answer(const std::string& line, int status) {
        // This return also skips the quit below, so an answer given before the main loop starts
        // cannot be followed by one that would end the loop.
        if (status_) return;  // the system takes one answer per request
        status_ = status;
        std::fputs(line.c_str(), stdout);
        std::fputc('\n', stdout);
        // When stdout is a pipe it is normally buffered, and the flush lets the reader have the
        // line before the process exits.
        std::fflush(stdout);
        // An answer can come while no main loop is running, and there is then nothing to quit.
        if (gtk_main_level() > 0) gtk_main_quit();
    }
    std::optional<int> status_;
};

}  // namespace

// Walks the arguments once; on failure it returns none and leaves the reason in error. Each
// request option marks the run as a single request, which the checks after the loop complete. If
// an option is repeated, its last value wins.
std::optional<Arguments> parseArguments(const std::vector<std::string>& args, std::string& error) {
    Arguments out;
    bool request = false;
    bool optionsDone = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Only the first "--" ends the options; a later one is taken as a service name, as is
        // everything else after the first.
        if (!optionsDone && a == "--") {
            optionsDone = true;
        } else if (!optionsDone && (a == "--type" || a == "--record")) {
            if (i + 1 >= args.size()) {
                error = a + " needs a value";
                return std::nullopt;
            }
            // The next argument is the value whatever it looks like, and stepping over it keeps it
            // from being read as an option or a service.
            const std::string& value = args[++i];
            request = true;
            if (a == "--record") {
                out.record = value;
            } else if (auto t = typeNamed(value)) {
                out.type = t;
            } else {
                error = "unknown request type: " + value;
                return std::nullopt;
            }
        } else if (!optionsDone && a == "--without-ui") {
            out.withoutUserInteraction = true;
            request = true;
        } else if (!optionsDone && a.starts_with("--")) {
            error = "unknown option: " + a;
            return std::nullopt;
        } else {
            out.services.push_back(a);
        }
    }
    if (request) {
        // With only --record or --without-ui given, the request is for a one-time code. From here
        // on a request has a type, which run dereferences without a check when interaction is
        // ruled out.
        if (!out.type) out.type = CredentialRequestType::oneTimeCode;
        // Exactly one service lets run take the first element of the list. A run without request
        // options skips this check and may name several services or none.
        if (out.services.size() != 1) {
            error = "a credential request names exactly one service";
            return std::nullopt;
        }
    }
    return out;
}

std::string completionLine(const std::string& code) {
    // The ordered form keeps keys as inserted, where the plain json type would sort them. Code
    // 123456 gives {"result":"oneTimeCode","code":"123456"}, with no line break inside.
    nlohmann::ordered_json line;
    line["result"] = "oneTimeCode";
    line["code"] = code;
    return line.dump();
}

std::string cancellationLine(ExtensionErrorCode error) {
    nlohmann::ordered_json line;
    line["result"] = "cancelled";
    line["errorDomain"] = kExtensionErrorDomain;
    line["errorCode"] = static_cast<std::int64_t>(error);
    line["error"] = errorName(error);
    return line.dump();
}

int run(int argc, char** argv, std::function<ModelServices()> services) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string error;
    const auto parsed = parseArguments(args, error);
    if (!parsed) {
        std::fprintf(stderr, "zentoka-autofill: %s\n%s", error.c_str(), kUsage);
        return 2;
    }

    auto context = std::make_shared<HostContext>();
    // Requests that are declined without a panel are answered before GTK starts, so they need
    // no display: one without user interaction, and any request for something other than a
    // one-time code (passwords, passkeys).
    const bool declined = parsed->withoutUserInteraction ||
                          (parsed->type && *parsed->type != CredentialRequestType::oneTimeCode);
    if (declined) {
        // No view factory is passed, because this path shows no panel.
        auto controller = CredentialProviderViewController::make(context, {}, services);
        const CredentialRequest request{
            *parsed->type, {{parsed->services.front(), ServiceIdentifier::Type::URL}, parsed->record}};
        if (parsed->withoutUserInteraction) {
            controller->provideCredentialWithoutUserInteractionForRequest(request);
        } else {
            controller->prepareInterfaceToProvideCredentialForRequest(request);
        }
        // The status is read as soon as the call returns, so an answer that came later would not
        // count and the result would be 1.
        return context->status();
    }

    // Unlike gtk_init, this returns false when no display can be opened, so the run can report it
    // and choose its own exit status.
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "zentoka-autofill: no display to show the panel on\n");
        return 2;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Zentoka");
    GtkWidget* container = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), container);

    // The clock is read anew at each call, so the panel can follow the time while it is open.
    auto now = [] { return std::chrono::time_point_cast<Date::duration>(std::chrono::system_clock::now()); };
    auto controller = CredentialProviderViewController::make(
        context,
        [container, now](std::shared_ptr<AutoFillModel> model) -> std::unique_ptr<HostingView> {
            return std::make_unique<PanelHostingView>(container, std::move(model), now);
        },
        std::move(services));
    controller->loadView();
    const Size size = controller->preferredContentSize();
    gtk_window_set_default_size(GTK_WINDOW(window), size.width, size.height);

    // Closing the sheet is the user's cancel.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer c) -> gboolean {
                         // The handler holds a plain pointer, so the controller must outlive the
                         // main loop that delivers this event; it is released only after the loop
                         // has ended.
                         auto* ctl = static_cast<CredentialProviderViewController*>(c);
                         if (ctl->model()) handle(*ctl->model(), event::CancelPressed{});
                         // TRUE stops GTK from destroying the window itself; it stays until the
                         // explicit destroy at the end of the run.
                         return TRUE;
                     }),
                     controller.get());

    if (parsed->type) {
        controller->prepareInterfaceToProvideCredentialForRequest(
            {*parsed->type, {{parsed->services.front(), ServiceIdentifier::Type::URL}, parsed->record}});
    } else {
        std::vector<ServiceIdentifier> identifiers;
        for (const auto& s : parsed->services) identifiers.push_back({s, ServiceIdentifier::Type::URL});
        controller->prepareOneTimeCodeCredentialListForServiceIdentifiers(identifiers);
    }

    // The request may already have been answered during preparation. Entering the loop then would
    // hang, since later answers are dropped before they reach the quit.
    if (!context->answered()) {
        gtk_widget_show_all(window);
        gtk_main();
    }
    const int status = context->status();
    // The controller is let go first, while the container handed to its view still exists;
    // destroying the window takes the container with it.
    controller.reset();
    gtk_widget_destroy(window);
    return status;
}

}  // namespace zentoka::autofill_host

#pragma once
// The credential provider: the requests the system sends the extension, the panel it presents
// for them, and the one answer each request gets.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ZentokaAutoFill/autofill_model.hpp"
#include "ZentokaAutoFill/autofill_view.hpp"

namespace zentoka::autofill_ext {

inline constexpr std::string_view kExtensionErrorDomain = "ASExtensionErrorDomain";

// The errors handed to the system, with an empty user-information dictionary.
enum class ExtensionErrorCode : std::int64_t { failed = 0, userCanceled = 1, userInteractionRequired = 100 };
[[nodiscard]] std::string_view errorName(ExtensionErrorCode code);

struct ServiceIdentifier {
    enum class Type : std::uint8_t { domain, URL };
    std::string identifier;
    Type type = Type::URL;
};

struct CredentialIdentity {
    ServiceIdentifier serviceIdentifier;
    std::optional<std::string> recordIdentifier;
};

// The kinds of credential request; a one-time code is 3.
enum class CredentialRequestType : std::int64_t {
    password = 0,
    passkeyAssertion = 1,
    passkeyRegistration = 2,
    oneTimeCode = 3,
};

struct CredentialRequest {
    CredentialRequestType type = CredentialRequestType::oneTimeCode;
    CredentialIdentity credentialIdentity;
};

// The system's side of one request.
class ExtensionContext {
public:
    virtual ~ExtensionContext() = default;
    virtual void completeOneTimeCodeRequest(const std::string& code) = 0;
    virtual void cancelRequest(ExtensionErrorCode error) = 0;
};

// One presentation of the panel inside the controller's view, pinned to its four edges.
class HostingView {
public:
    virtual ~HostingView() = default;
};

using HostingViewFactory = std::function<std::unique_ptr<HostingView>(std::shared_ptr<AutoFillModel>)>;

// The controller's own view: a plain view and the hosting views added to it.
struct ControllerView {
    Size frame{0, 0};
    std::vector<std::unique_ptr<HostingView>> subviews;
};

// Confined to the main thread, as the system calls it. Built as a shared object so the model's
// callbacks can find it gone.
class CredentialProviderViewController
    : public std::enable_shared_from_this<CredentialProviderViewController> {
public:
    [[nodiscard]] static std::shared_ptr<CredentialProviderViewController> make(
        std::shared_ptr<ExtensionContext> context, HostingViewFactory hostingViews,
        std::function<ModelServices()> services);

    // A plain view of 420 x 460, also the preferred content size.
    void loadView();
    [[nodiscard]] const ControllerView& view() const { return view_; }
    [[nodiscard]] Size preferredContentSize() const { return preferredContentSize_; }
    [[nodiscard]] const std::shared_ptr<AutoFillModel>& model() const { return model_; }

    // The panel for the identifiers, in their order, with no chosen account.
    void prepareOneTimeCodeCredentialListForServiceIdentifiers(
        const std::vector<ServiceIdentifier>& services);
    // A one-time-code request presents the panel for its service and account; any other is
    // declined with `failed`.
    void prepareInterfaceToProvideCredentialForRequest(const CredentialRequest& request);
    // Always declined with `userInteractionRequired`: no code leaves without the panel and a prompt.
    void provideCredentialWithoutUserInteractionForRequest(const CredentialRequest& request);

private:
    CredentialProviderViewController(std::shared_ptr<ExtensionContext> context,
                                     HostingViewFactory hostingViews,
                                     std::function<ModelServices()> services);
    void present(std::vector<std::string> services, std::optional<std::string> chosen);

    std::shared_ptr<ExtensionContext> context_;
    HostingViewFactory hostingViews_;
    std::function<ModelServices()> services_;
    ControllerView view_;
    Size preferredContentSize_{0, 0};
    std::shared_ptr<AutoFillModel> model_;
};

}  // namespace zentoka::autofill_ext

/*
 * Answers the system's credential requests, either by declining at once or by presenting a panel
 * whose model later completes or cancels the request. The two entry points that present reduce
 * their request to identifiers and an optional chosen account, and present() builds a fresh model
 * and hosting view from them. The model's callbacks reach the context through a weak pointer to
 * the controller and share one flag per presentation, so the first answer wins.
 */
#include "credential_provider.hpp"

namespace zentoka::autofill_ext {

std::string_view errorName(ExtensionErrorCode code) {
    switch (code) {
        case ExtensionErrorCode::failed:
            return "failed";
        case ExtensionErrorCode::userCanceled:
            return "userCanceled";
        case ExtensionErrorCode::userInteractionRequired:
            return "userInteractionRequired";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "failed";
}

std::shared_ptr<CredentialProviderViewController> CredentialProviderViewController::make(
    std::shared_ptr<ExtensionContext> context, HostingViewFactory hostingViews,
    std::function<ModelServices()> services) {
    // The constructor is private, so std::make_shared cannot call it. Shared ownership is required
    // because present() uses weak_from_this().
    return std::shared_ptr<CredentialProviderViewController>(new CredentialProviderViewController(
        std::move(context), std::move(hostingViews), std::move(services)));
}

CredentialProviderViewController::CredentialProviderViewController(std::shared_ptr<ExtensionContext> context,
                                                                   HostingViewFactory hostingViews,
                                                                   std::function<ModelServices()> services)
    : context_(std::move(context)), hostingViews_(std::move(hostingViews)), services_(std::move(services)) {}

void CredentialProviderViewController::loadView() {
    // The same numbers as the idealSize default in PanelDescription; nothing links the two, so
    // change them together.
    view_.frame = Size{420, 460};
    preferredContentSize_ = Size{420, 460};
}

void CredentialProviderViewController::present(std::vector<std::string> services,
                                               std::optional<std::string> chosen) {
    // A request gets exactly one answer: once the panel has completed or cancelled it, later
    // fills and cancels of the same panel are ignored.
    auto answered = std::make_shared<bool>(false);
    std::weak_ptr<CredentialProviderViewController> weak = weak_from_this();
    auto complete = [weak, answered](const std::string& code) {
        auto self = weak.lock();
        // The flag is set before the context is called, so a second answer arriving during that
        // call is already ignored.
        if (!self || *answered) return;
        *answered = true;
        self->context_->completeOneTimeCodeRequest(code);
    };
    auto cancel = [weak, answered] {
        auto self = weak.lock();
        if (!self || *answered) return;
        *answered = true;
        self->context_->cancelRequest(ExtensionErrorCode::userCanceled);
    };
    auto model = AutoFillModel::make(std::move(services), std::move(chosen), std::move(complete),
                                     std::move(cancel), services_());
    model_ = model;
    auto hosting = hostingViews_(model);
    // The new hosting view exists before the previous one is destroyed here, and a repeated
    // request leaves one subview.
    view_.subviews.clear();
    view_.subviews.push_back(std::move(hosting));
}

void CredentialProviderViewController::prepareOneTimeCodeCredentialListForServiceIdentifiers(
    const std::vector<ServiceIdentifier>& services) {
    std::vector<std::string> identifiers;
    identifiers.reserve(services.size());
    for (const auto& s : services) identifiers.push_back(s.identifier);
    present(std::move(identifiers), std::nullopt);
}

void CredentialProviderViewController::prepareInterfaceToProvideCredentialForRequest(
    const CredentialRequest& request) {
    if (request.type != CredentialRequestType::oneTimeCode) {
        context_->cancelRequest(ExtensionErrorCode::failed);
        return;
    }
    const auto& identity = request.credentialIdentity;
    // Without a record identifier the panel opens with no chosen account.
    present({identity.serviceIdentifier.identifier}, identity.recordIdentifier);
}

void CredentialProviderViewController::provideCredentialWithoutUserInteractionForRequest(
    const CredentialRequest&) {
    context_->cancelRequest(ExtensionErrorCode::userInteractionRequired);
}

}  // namespace zentoka::autofill_ext

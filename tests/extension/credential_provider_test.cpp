/*
 * Drives the credential provider's view controller as the system would and checks what it answers.
 * A fixture gives the controller an in-memory world, a context that records codes and
 * cancellations, and a factory for counted hosting views. A test presents a panel through one of
 * the controller's request methods, then feeds events to the model behind that panel.
 * Authentication replies come from a script and can be held, so a test can look at the state
 * between the prompt and its answer. The recorded answers show whether a request was completed,
 * cancelled or left open.
 */
#include "ZentokaAutoFill/credential_provider.hpp"

#include <gtest/gtest.h>

#include "doubles/model_world.hpp"

using namespace zentoka::autofill_ext;
using zentoka::test::entry;
using zentoka::test::kRfcSecret;
using zentoka::test::ModelWorld;

namespace {

// The system's side: records every answer.
struct RecordingContext final : ExtensionContext {
    std::vector<std::string> codes;
    std::vector<ExtensionErrorCode> cancellations;
    void completeOneTimeCodeRequest(const std::string& code) override { codes.push_back(code); }
    void cancelRequest(ExtensionErrorCode error) override { cancellations.push_back(error); }
    [[nodiscard]] std::size_t answers() const { return codes.size() + cancellations.size(); }
};

// Counts itself in on construction and out on destruction, so the shared counter tells how many
// views exist now. It keeps a reference, so the counter must outlive the view.
struct CountingHostingView final : HostingView {
    explicit CountingHostingView(int& alive) : alive_(alive) { ++alive_; }
    ~CountingHostingView() override { --alive_; }
    int& alive_;
};

// Member order matters: the controller is declared last and so is released first, while the world
// and the counters its views decrement still exist. The callbacks capture `this`, so a fixture
// must stay where it was built and not be copied or moved.
struct Fixture {
    ModelWorld world;
    std::shared_ptr<RecordingContext> context = std::make_shared<RecordingContext>();
    int hostingViewsAlive = 0;
    int hostingViewsMade = 0;
    std::shared_ptr<CredentialProviderViewController> controller;

    Fixture() {
        world.entries = {entry("A", "Acme", "alice", "example.com"), entry("B", "Bank", "bob")};
        world.secrets = {{"A", kRfcSecret}, {"B", kRfcSecret}};
        // The view factory ignores the model it is handed, so a counted view does not keep a model
        // alive. SecondPresentationReplacesTheFirst relies on this when it expects the first model
        // to expire.
        controller = CredentialProviderViewController::make(
            context,
            [this](std::shared_ptr<AutoFillModel>) {
                ++hostingViewsMade;
                return std::make_unique<CountingHostingView>(hostingViewsAlive);
            },
            [this] { return world.services(); });
        controller->loadView();
    }

    static CredentialRequest request(CredentialRequestType type, std::string service,
                                     std::optional<std::string> record) {
        return {type, {{std::move(service), ServiceIdentifier::Type::URL}, std::move(record)}};
    }
};

}  // namespace

TEST(CredentialProvider, LoadViewSizes) {
    Fixture f;
    EXPECT_EQ(f.controller->view().frame, (Size{420, 460}));
    EXPECT_EQ(f.controller->preferredContentSize(), (Size{420, 460}));
    EXPECT_EQ(f.controller->model(), nullptr);
}

TEST(CredentialProvider, RequestTypesAndOutcomes) {
    struct Case {
        const char* name;
        std::function<void(CredentialProviderViewController&)> call;
        bool panelShown;
        std::vector<ExtensionErrorCode> cancellations;
    };
    using T = CredentialRequestType;
    // Two cases end with a panel and no answer yet; the other three end with one cancellation and
    // no panel. The last case names an account that exists, so its userInteractionRequired is not
    // caused by an unknown record.
    const Case cases[] = {
        {"list for identifiers",
         [](auto& c) { c.prepareOneTimeCodeCredentialListForServiceIdentifiers({{"example.com"}}); },
         true,
         {}},
        {"one-time-code request",
         [](auto& c) {
             c.prepareInterfaceToProvideCredentialForRequest(Fixture::request(T::oneTimeCode, "x", "B"));
         },
         true,
         {}},
        {"password request",
         [](auto& c) {
             c.prepareInterfaceToProvideCredentialForRequest(Fixture::request(T::password, "x", "B"));
         },
         false,
         {ExtensionErrorCode::failed}},
        {"passkey request",
         [](auto& c) {
             c.prepareInterfaceToProvideCredentialForRequest(Fixture::request(T::passkeyAssertion, "x", "B"));
         },
         false,
         {ExtensionErrorCode::failed}},
        {"without user interaction, account exists",
         [](auto& c) {
             c.provideCredentialWithoutUserInteractionForRequest(Fixture::request(T::oneTimeCode, "x", "B"));
         },
         false,
         {ExtensionErrorCode::userInteractionRequired}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture per case starts the counters and the recorded answers from zero.
        Fixture f;
        // Were a prompt started too early, its reply would be held, so it could not add an answer
        // of its own; the prompt count below would still reveal it.
        f.world.auth->holdReplies = true;
        c.call(*f.controller);
        EXPECT_EQ(f.hostingViewsAlive, c.panelShown ? 1 : 0);
        EXPECT_EQ(f.controller->model() != nullptr, c.panelShown);
        EXPECT_EQ(f.context->cancellations, c.cancellations);
        EXPECT_TRUE(f.context->codes.empty());
        EXPECT_EQ(f.world.auth->prompts, 0);  // the panel starts the prompt when shown
    }
}

TEST(CredentialProvider, ChosenAccountIsCompletedAfterThePrompt) {
    Fixture f;
    f.world.auth->holdReplies = true;
    f.controller->prepareInterfaceToProvideCredentialForRequest(
        Fixture::request(CredentialRequestType::oneTimeCode, "https://example.com/login", "B"));
    const auto& model = f.controller->model();
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->services(), std::vector<std::string>{"https://example.com/login"});
    EXPECT_EQ(model->chosen(), "B");
    // The prompt starts with this event. Its reply is held, so there is no answer until release()
    // runs it, even though the account was chosen in the request.
    handle(*model, event::Appeared{});
    EXPECT_EQ(f.context->answers(), 0u);
    f.world.auth->release();
    // The world's clock stands at 59 s and the entry's period is 30 s, so 59 / 30 rounds down to
    // time step 1. The entry asks for 8 digits, hence the eight-digit code.
    EXPECT_EQ(f.context->codes, std::vector<std::string>{"94287082"});  // RFC 6238, T = 59 s
}

TEST(CredentialProvider, ListPresentationKeepsIdentifierOrder) {
    Fixture f;
    f.controller->prepareOneTimeCodeCredentialListForServiceIdentifiers(
        {{"", ServiceIdentifier::Type::domain}, {"shop.example.com"}, {"https://other.org"}});
    // The empty identifier keeps its place in the list, yet serviceHost() passes over it: the host
    // comes from the second identifier, not from the first or the last.
    EXPECT_EQ(f.controller->model()->services(),
              (std::vector<std::string>{"", "shop.example.com", "https://other.org"}));
    EXPECT_EQ(f.controller->model()->chosen(), std::nullopt);
    EXPECT_EQ(f.controller->model()->serviceHost(), "shop.example.com");
}

TEST(CredentialProvider, SecondPresentationReplacesTheFirst) {
    Fixture f;
    f.controller->prepareOneTimeCodeCredentialListForServiceIdentifiers({{"a.example"}});
    // A weak pointer lets the test observe the first model without owning it. A shared one would
    // keep it alive and expired() could never become true.
    const std::weak_ptr<AutoFillModel> first = f.controller->model();
    f.controller->prepareOneTimeCodeCredentialListForServiceIdentifiers({{"b.example"}});
    EXPECT_EQ(f.hostingViewsMade, 2);
    EXPECT_EQ(f.hostingViewsAlive, 1);
    EXPECT_EQ(f.controller->view().subviews.size(), 1u);
    EXPECT_TRUE(first.expired());
    EXPECT_EQ(f.controller->model()->serviceHost(), "b.example");
}

TEST(CredentialProvider, CancelAnswersUserCanceled) {
    // No Appeared event is sent first, so the cancel is answered even though authentication has
    // not begun.
    Fixture f;
    f.controller->prepareOneTimeCodeCredentialListForServiceIdentifiers({{"example.com"}});
    handle(*f.controller->model(), event::CancelPressed{});
    EXPECT_EQ(f.context->cancellations, std::vector<ExtensionErrorCode>{ExtensionErrorCode::userCanceled});
    EXPECT_EQ(errorName(ExtensionErrorCode::userCanceled), "userCanceled");
}

TEST(CredentialProvider, ExactlyOneAnswerPerRequest) {
    Fixture f;
    f.controller->prepareOneTimeCodeCredentialListForServiceIdentifiers({{"example.com"}});
    // The test holds its own reference, so the later events reach the same model even if the
    // controller lets go of it. Replies are not held here, so Appeared has already authenticated
    // when the first row is activated.
    auto model = f.controller->model();
    handle(*model, event::Appeared{});
    handle(*model, event::RowActivated{"A"});
    handle(*model, event::RowActivated{"B"});  // a second fill
    handle(*model, event::CancelPressed{});    // a cancel after the fill
    EXPECT_EQ(f.context->codes.size(), 1u);
    EXPECT_TRUE(f.context->cancellations.empty());

    // A new presentation is a new request with its own answer.
    f.controller->prepareOneTimeCodeCredentialListForServiceIdentifiers({{"example.com"}});
    handle(*f.controller->model(), event::CancelPressed{});
    handle(*f.controller->model(), event::CancelPressed{});
    EXPECT_EQ(f.context->cancellations, std::vector<ExtensionErrorCode>{ExtensionErrorCode::userCanceled});
}

TEST(CredentialProvider, CallbacksAfterTheControllerIsGoneDoNothing) {
    Fixture f;
    f.controller->prepareOneTimeCodeCredentialListForServiceIdentifiers({{"example.com"}});
    // This reference keeps the model alive past the controller's reset, so its callbacks still
    // fire with nobody behind them. The fixture also holds the context, which is why its answers
    // can be read afterwards.
    auto model = f.controller->model();
    f.controller.reset();
    handle(*model, event::Appeared{});
    handle(*model, event::RowActivated{"A"});
    handle(*model, event::CancelPressed{});
    EXPECT_EQ(f.context->answers(), 0u);
}

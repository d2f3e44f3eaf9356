/*
 * Checks the panel as plain data: describe turns a model and a date into a PanelDescription, and
 * handle feeds user events back into the model, so no window is opened. The tests build a
 * ModelWorld, set its entries, secrets or authentication replies, take a model from it, and then
 * read descriptions between events. Rows exist only after the model is unlocked. Counters in the
 * world, such as prompts, secret reads and queued work, show what the model did behind the
 * description.
 */
#include "ZentokaAutoFill/autofill_view.hpp"

#include <gtest/gtest.h>

#include "doubles/model_world.hpp"

using namespace zentoka::autofill_ext;
using zentoka::otp_ext::dateSince1970;
using zentoka::test::AuthenticationScript;
using zentoka::test::entry;
using zentoka::test::kRfcSecret;
using zentoka::test::ModelWorld;

namespace {

// std::get throws when the panel shows the other face, so a wrong face fails the test without a
// separate check. The returned reference points into d: with a temporary description it may be
// used only within the same full expression.
const LockedFace& locked(const PanelDescription& d) { return std::get<LockedFace>(d.face); }
const ListFace& list(const PanelDescription& d) { return std::get<ListFace>(d.face); }
// Throws for the NoAccounts and NoResults contents as well as for the locked face.
const std::vector<AccountSection>& sections(const PanelDescription& d) {
    return std::get<std::vector<AccountSection>>(list(d).content);
}

}  // namespace

TEST(AutoFillView, HeaderAndSizes) {
    ModelWorld world;
    auto model = world.model();
    const auto d = describe(*model, dateSince1970(0));
    EXPECT_EQ(d.minimumSize, (Size{380, 360}));
    EXPECT_EQ(d.idealSize, (Size{420, 460}));
    EXPECT_EQ(d.header.title, "Zentoka");
    EXPECT_EQ(d.header.symbol, "key.horizontal.fill");
    EXPECT_EQ(d.header.cancelLabel, "Cancel");
}

TEST(AutoFillView, LockedFaceFollowsThePrompt) {
    ModelWorld world;
    // With replies held, a prompt stays open until release() hands over the next scripted reply,
    // so the panel can be described while a prompt is pending.
    world.auth->holdReplies = true;
    world.auth->replies = {AuthenticationScript::fail(-2), AuthenticationScript::fail(-1)};
    auto model = world.model({"https://login.example.com/x"});

    auto d = describe(*model, dateSince1970(0));
    EXPECT_EQ(locked(d).title, "Unlock to fill in a code.");
    EXPECT_EQ(locked(d).symbol, "lock.fill");
    EXPECT_EQ(locked(d).host, "login.example.com");
    EXPECT_EQ(locked(d).buttonLabel, "Unlock");
    EXPECT_EQ(locked(d).buttonSymbol, "lock.open");
    EXPECT_TRUE(locked(d).buttonEnabled);

    // Appearing starts the first prompt by itself, which is why the count below is 1 although no
    // button was pressed.
    handle(*model, event::Appeared{});
    EXPECT_FALSE(locked(describe(*model, dateSince1970(0))).buttonEnabled);
    handle(*model, event::ReturnPressed{});  // the disabled default button does nothing
    EXPECT_EQ(world.auth->prompts, 1);
    world.auth->release();  // cancelled
    d = describe(*model, dateSince1970(0));
    EXPECT_TRUE(locked(d).buttonEnabled);
    // A cancelled prompt leaves no message; only the failed one further down does.
    EXPECT_EQ(locked(d).message, std::nullopt);

    handle(*model, event::ReturnPressed{});  // Return presses the unlock button
    EXPECT_EQ(world.auth->prompts, 2);
    world.auth->release();  // failed
    EXPECT_EQ(locked(describe(*model, dateSince1970(0))).message, std::string(kConfirmMessage));

    ModelWorld noHost;
    EXPECT_EQ(locked(describe(*noHost.model({}), dateSince1970(0))).host, std::nullopt);
}

TEST(AutoFillView, UnlockButtonNamesTouchIdOnlyWhenPresent) {
    struct Case {
        std::int64_t biometryType;
        const char* label;
        const char* symbol;
    };
    // Type 1 alone gets the Touch ID wording; the other four values share the plain label and
    // symbol.
    const Case cases[] = {{1, "Unlock with Touch ID", "touchid"},
                          {0, "Unlock", "lock.open"},
                          {2, "Unlock", "lock.open"},
                          {4, "Unlock", "lock.open"},
                          {3, "Unlock", "lock.open"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.biometryType);
        ModelWorld world;
        world.auth->biometryType = c.biometryType;
        const auto d = describe(*world.model(), dateSince1970(0));
        EXPECT_EQ(locked(d).buttonLabel, c.label);
        EXPECT_EQ(locked(d).buttonSymbol, c.symbol);
    }
}

TEST(AutoFillView, EmptyStates) {
    ModelWorld empty;
    auto model = empty.model();
    // No reply is scripted, yet the list face follows, so the world's default answer lets the
    // check pass.
    model->unlock();
    auto d = describe(*model, dateSince1970(0));
    EXPECT_EQ(list(d).searchPlaceholder, "Search Accounts");
    const auto& none = std::get<NoAccounts>(list(d).content);
    EXPECT_EQ(none.label, "No Accounts");
    EXPECT_EQ(none.symbol, "key.horizontal");
    EXPECT_EQ(none.description, "Add accounts in Zentoka first. Time-based codes can be filled in.");

    ModelWorld world;
    world.entries = {entry("A", "Acme", "alice")};
    world.secrets = {{"A", kRfcSecret}};
    auto searching = world.model();
    searching->unlock();
    // "zzz" occurs in neither "Acme" nor "alice". NoResults carries the query for its title, and
    // clearing the query brings the rows back.
    handle(*searching, event::QueryEdited{"zzz"});
    d = describe(*searching, dateSince1970(0));
    EXPECT_EQ(std::get<NoResults>(list(d).content), NoResults{"zzz"});
    EXPECT_EQ(std::get<NoResults>(list(d).content).title(), "No Results for \u201Czzz\u201D");
    EXPECT_EQ(list(d).query, "zzz");
    handle(*searching, event::QueryEdited{""});
    EXPECT_EQ(sections(describe(*searching, dateSince1970(0))).size(), 1u);
}

TEST(AutoFillView, SectionsAndRows) {
    ModelWorld world;
    // Only S has a domain that fits login.example.com. N, E and M go to the second section and
    // keep this order there.
    world.entries = {entry("S", "Site", "me", "example.com"), entry("N", "", "émile@example.org"),
                     entry("E", "", ""), entry("M", "Bank", "")};
    // E is left out, so reading its key fails and its row shows the warning.
    world.secrets = {{"S", kRfcSecret}, {"N", kRfcSecret}, {"M", kRfcSecret}};
    auto model = world.model({"https://login.example.com/"});
    model->unlock();
    const auto d = describe(*model, dateSince1970(59));
    ASSERT_EQ(sections(d).size(), 2u);
    EXPECT_EQ(sections(d)[0].header, "Accounts for login.example.com");
    EXPECT_EQ(sections(d)[1].header, "Other Accounts");

    const auto& site = sections(d)[0].rows.at(0);
    EXPECT_EQ(site.id, "S");
    EXPECT_EQ(site.avatar, "S");
    EXPECT_EQ(site.title, "Site");
    EXPECT_EQ(site.subtitle, "me");
    // Second 59 lies in step 1 (59 / 30), for which RFC 6238 gives 94287082. The step ends at 60,
    // which leaves 1 second.
    EXPECT_EQ(site.code, "9428 7082");
    EXPECT_EQ(site.secondsLeft, 1);
    EXPECT_EQ(site.accessibilityHint, "Fills in this code");
    EXPECT_EQ(site.warningSymbol, std::nullopt);

    const auto& others = sections(d)[1].rows;
    ASSERT_EQ(others.size(), 3u);
    // With no issuer the account name moves up to the title, and the subtitle is absent instead of
    // repeating it.
    EXPECT_EQ(others[0].title, "émile@example.org");
    // The first letter is uppercased beyond ASCII: é takes two bytes in UTF-8, so handling single
    // bytes would break it.
    EXPECT_EQ(others[0].avatar, "É");
    EXPECT_EQ(others[0].subtitle, std::nullopt);
    EXPECT_EQ(others[1].avatar, "");
    EXPECT_EQ(others[1].code, std::nullopt);
    // Without a code there is no countdown either: the field is empty, not 0.
    EXPECT_EQ(others[1].secondsLeft, std::nullopt);
    EXPECT_EQ(others[1].warningSymbol, "exclamationmark.triangle");
    EXPECT_EQ(others[1].warningLabel, "This account's key couldn't be read.");
    EXPECT_EQ(others[2].title, "Bank");
    EXPECT_EQ(others[2].subtitle, std::nullopt);

    ModelWorld noMatch;
    noMatch.entries = {entry("A", "Acme", "alice", "acme.test")};
    auto other = noMatch.model({"https://example.com"});
    other->unlock();
    const auto nd = describe(*other, dateSince1970(0));
    ASSERT_EQ(sections(nd).size(), 1u);
    // When no account fits the site there is one section with a neutral header, not an empty
    // "Accounts for" section above the others.
    EXPECT_EQ(sections(nd)[0].header, "Choose an Account");
}

TEST(AutoFillView, CountdownAndCodeSplit) {
    struct Case {
        double time;
        std::int64_t period;
        std::int64_t seconds;
    };
    // The remaining time is rounded up, so the countdown runs from the period down to 1 and does
    // not show 0. At 55.2 there are 4.8 seconds left, shown as 5; at exactly 60.0 a new step has
    // begun and the full 30 are shown.
    const Case cases[] = {{55.2, 30, 5}, {60.0, 30, 30}, {61.0, 30, 29}, {10.5, 1, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        ModelWorld world;
        world.entries = {{"A", "Acme", "a", "", "SHA1", 6, c.period, false}};
        world.secrets = {{"A", kRfcSecret}};
        auto model = world.model();
        model->unlock();
        EXPECT_EQ(sections(describe(*model, dateSince1970(c.time)))[0].rows[0].secondsLeft, c.seconds);
    }
    struct Split {
        const char* code;
        const char* shown;
    };
    // The first group gets half the digits, rounded down: 7 / 2 = 3, so seven digits split as 3
    // and 4.
    for (const auto& s :
         {Split{"123456", "123 456"}, Split{"1234567", "123 4567"}, Split{"12345678", "1234 5678"}}) {
        EXPECT_EQ(splitCode(s.code), s.shown);
    }
}

TEST(AutoFillView, EventsReachTheModel) {
    ModelWorld world;
    world.entries = {entry("A", "Acme", "alice", "example.com"), entry("B", "Bank", "bob")};
    world.secrets = {{"A", kRfcSecret}, {"B", kRfcSecret}};
    auto model = world.model({"example.com"});

    handle(*model, event::CancelPressed{});  // Escape on the locked face
    EXPECT_EQ(world.cancelled, 1);
    handle(*model, event::SearchSubmitted{});  // no search field while locked
    handle(*model, event::RowActivated{"A"});  // no rows while locked
    EXPECT_TRUE(world.completed.empty());
    EXPECT_EQ(model->phase(), Phase::locked);

    // The scripted reply arrives within this call, so the phase can be checked at once.
    handle(*model, event::UnlockPressed{});
    EXPECT_EQ(model->phase(), Phase::unlocked);
    handle(*model, event::RowActivated{"B"});
    handle(*model, event::SearchSubmitted{});  // fills the suggestion A
    handle(*model, event::RowActivated{"missing"});
    // Three events give two fills, as the unknown id adds nothing. Both accounts hold the same
    // secret, hence the same code twice. The events carry no date: the code comes from the world's
    // own clock, which must stand in seconds 30 to 59.
    EXPECT_EQ(world.completed, (std::vector<std::string>{"94287082", "94287082"}));
    handle(*model, event::CancelPressed{});  // Escape on the list face
    EXPECT_EQ(world.cancelled, 2);
    handle(*model, event::ReturnPressed{});  // no unlock button on the list face
    EXPECT_EQ(world.auth->prompts, 1);
}

TEST(AutoFillView, CodesAreReadInTheBackgroundOnlyForRowsOnScreen) {
    ModelWorld world;
    // Reads now wait in world.queued until runBackground() is called, so the state between asking
    // and reading can be examined.
    world.background = true;
    for (int i = 0; i < 200; ++i) {
        const std::string id = "e" + std::to_string(i);
        world.entries.push_back(entry(id, "Issuer " + std::to_string(i), "a"));
        if (i != 3) world.secrets[id] = kRfcSecret;  // e3's key cannot be read
    }
    auto model = world.model();
    int codesRead = 0;
    // Called once per finished read, failed ones included: ten calls for ten rows, although e3
    // yields no code.
    model->observeCodes([&codesRead] { ++codesRead; });
    model->unlock();
    const auto t = dateSince1970(59);
    // VisibleRows takes the first row and a count. The lambda returns the rows by value, because
    // the description they come from is a temporary.
    const auto rowsOf = [&](VisibleRows onScreen) {
        return sections(describe(*model, t, onScreen)).at(0).rows;
    };

    // The first description reads nothing itself: the ten rows on screen are queued.
    auto rows = rowsOf({0, 10});
    EXPECT_EQ(world.secretReads, 0);
    EXPECT_EQ(world.queued.size(), 10u);
    EXPECT_TRUE(rows[0].codePending);
    // Pending is a state of its own: neither a code nor the warning for an unreadable key may show
    // yet. Row 150 is pending too, though it is off screen and not queued.
    EXPECT_FALSE(rows[0].code || rows[0].warningSymbol);
    EXPECT_TRUE(rows[150].codePending);
    // Asked again before the reads are done: nothing more is queued.
    (void)rowsOf({0, 10});
    EXPECT_EQ(world.queued.size(), 10u);

    world.runBackground();
    EXPECT_EQ(world.secretReads, 10);
    EXPECT_EQ(codesRead, 10);
    rows = rowsOf({0, 10});
    EXPECT_EQ(rows[0].code, "9428 7082");
    EXPECT_FALSE(rows[0].codePending);
    EXPECT_EQ(rows[3].warningSymbol, "exclamationmark.triangle");  // failed: not read again this step
    EXPECT_TRUE(rows[10].codePending);
    EXPECT_TRUE(world.queued.empty());

    // Scrolling reads only the rows that come on screen.
    rows = rowsOf({50, 10});
    EXPECT_EQ(world.queued.size(), 10u);
    world.runBackground();
    EXPECT_EQ(world.secretReads, 20);
    EXPECT_EQ(sections(describe(*model, t, {50, 10})).at(0).rows[55].code, "9428 7082");

    // The next time step reads the rows on screen again, the unreadable one included.
    (void)sections(describe(*model, dateSince1970(60), {0, 10}));
    // Second 60 opens step 2. Ten reads and not nine show that the remembered failure of e3 ends
    // with its step; rows 50 to 59 are off screen and stay out.
    EXPECT_EQ(world.queued.size(), 10u);
}

TEST(AutoFillView, UnreadableKeyIsAskedOncePerStepWhenReadOnTheSpot) {
    // A locked keychain answers every read with nothing: the refresh once a second must not
    // ask it again for the same step.
    ModelWorld world;
    // No secrets are set, so both reads fail, and without world.background they happen inside
    // describe itself.
    world.entries = {entry("a", "A", "x"), entry("b", "B", "y")};
    auto model = world.model();
    model->unlock();
    for (double second : {59.0, 59.5, 59.9}) (void)describe(*model, dateSince1970(second));
    // Three descriptions of two rows would make six reads if failures were not remembered; all
    // three times lie in step 1.
    EXPECT_EQ(world.secretReads, 2);
    (void)describe(*model, dateSince1970(60));
    EXPECT_EQ(world.secretReads, 4);
    // A click still tries the keychain and shows the key message.
    model->fill(world.entries[0]);
    // fill() does not rely on the remembered failure: it makes one read of its own, 4 + 1.
    EXPECT_EQ(world.secretReads, 5);
    EXPECT_EQ(model->message(), std::string(kKeyMessage));
}

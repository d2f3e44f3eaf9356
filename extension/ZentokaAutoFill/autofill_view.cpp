/*
 * Turns the model into a plain description of the panel and turns panel events back into model
 * calls. describe() picks the locked face or the list by phase, and the list asks the model for
 * codes just for rows on screen. handle() passes events on, checking the phase first where an
 * event makes sense on one face alone. No panel state is kept here, so each description is built
 * anew from the model and the given moment.
 */
#include "autofill_view.hpp"

#include <algorithm>

#include "ZentokaAutoFill/text_search.hpp"

namespace zentoka::autofill_ext {

std::string NoResults::title() const { return "No Results for \u201C" + query + "\u201D"; }

std::string splitCode(const std::string& code) {
    // Rounds down, so the second part takes the extra digit: "123456" becomes "123 456" and
    // "1234567" becomes "123 4567".
    const std::size_t half = code.size() / 2;
    return code.substr(0, half) + " " + code.substr(half);
}

namespace {

AccountRow rowOf(AutoFillModel& model, const AutoFillEntry& entry, Date now, bool shown) {
    AccountRow row;
    row.id = entry.id;
    row.title = entry.issuer.empty() ? entry.accountName : entry.issuer;
    row.avatar = firstCharacterUppercased(row.title);
    // Set just when both names exist; without an issuer the account name is already the title and
    // would appear twice.
    if (!entry.issuer.empty() && !entry.accountName.empty()) row.subtitle = entry.accountName;
    // Rows off screen are marked pending without asking the model, so scrolling past a long list
    // doesn't read every secret.
    const RowCode code = shown ? model.rowCode(entry, now) : RowCode{RowCode::State::pending, std::nullopt};
    switch (code.state) {
        case RowCode::State::ready:
            // rowCode() fills in the code whenever it reports ready, so it can be read without a
            // check.
            row.code = splitCode(*code.code);
            row.secondsLeft = otp_ext::TOTPWindow(now, entry.period).remainingSeconds();
            break;
        case RowCode::State::pending:
            row.codePending = true;
            break;
        case RowCode::State::unreadable:
            row.warningSymbol = "exclamationmark.triangle";
            row.warningLabel = "This account's key couldn't be read.";
            break;
    }
    return row;
}

// Counts the rows of the list as they are described and tells which are on screen.
struct RowCounter {
    VisibleRows onScreen;
    std::size_t next = 0;
    bool shown() {
        const std::size_t i = next++;
        // With first 5 and count 3, rows 5, 6 and 7 are shown. The first test keeps the
        // subtraction from going below zero.
        return i >= onScreen.first && i - onScreen.first < onScreen.count;
    }
};

LockedFace lockedFace(const AutoFillModel& model) {
    LockedFace face;
    face.host = model.serviceHost();
    if (model.authenticator().biometry() == security_ext::BiometryKind::touchID) {
        face.buttonLabel = "Unlock with Touch ID";
        face.buttonSymbol = "touchid";
    } else {
        face.buttonLabel = "Unlock";
        face.buttonSymbol = "lock.open";
    }
    // Follows the same flag that pressUnlock() checks, so the button is off while a prompt is up.
    face.buttonEnabled = !model.isAuthenticating();
    face.message = model.message();
    return face;
}

ListFace listFace(AutoFillModel& model, Date now, VisibleRows onScreen) {
    ListFace face;
    face.query = model.query();
    face.message = model.message();
    // Tested before the search results, so that an empty list isn't reported as a search without
    // matches.
    if (model.entries().empty()) {
        face.content = NoAccounts{};
        return face;
    }
    const auto suggested = model.suggested();
    const auto others = model.others();
    if (suggested.empty() && others.empty()) {
        face.content = NoResults{model.query()};
        return face;
    }
    std::vector<AccountSection> sections;
    // One counter serves both sections, because the visible range counts rows across the whole
    // list. shown() moves it on, so it must be called exactly once per row, in display order.
    RowCounter rows{onScreen};
    if (!suggested.empty()) {
        AccountSection section;
        if (auto h = model.serviceHost()) section.header = "Accounts for " + *h;
        for (const auto& e : suggested) section.rows.push_back(rowOf(model, e, now, rows.shown()));
        sections.push_back(std::move(section));
    }
    if (!others.empty()) {
        AccountSection section;
        // "Other" makes sense only below a suggested section; alone, the list asks for a choice.
        section.header = suggested.empty() ? "Choose an Account" : "Other Accounts";
        for (const auto& e : others) section.rows.push_back(rowOf(model, e, now, rows.shown()));
        sections.push_back(std::move(section));
    }
    face.content = std::move(sections);
    return face;
}

}  // namespace

// Takes the model as non-const because describing visible rows can fill its code cache and start
// background reads.
PanelDescription describe(AutoFillModel& model, Date now, VisibleRows onScreen) {
    PanelDescription panel;
    if (model.phase() == Phase::locked) {
        panel.face = lockedFace(model);
    } else {
        panel.face = listFace(model, now, onScreen);
    }
    return panel;
}

void handle(AutoFillModel& model, const ViewEvent& event) {
    struct Visitor {
        AutoFillModel& model;
        void operator()(const event::Appeared&) const { model.unlock(); }
        void operator()(const event::UnlockPressed&) const { pressUnlock(); }
        void operator()(const event::CancelPressed&) const { model.cancelRequest(); }
        void operator()(const event::ReturnPressed&) const {
            // Return stands in for the unlock button here; once unlocked, this event does nothing.
            if (model.phase() == Phase::locked) pressUnlock();
        }
        void operator()(const event::QueryEdited& e) const { model.setQuery(e.text); }
        void operator()(const event::SearchSubmitted&) const {
            if (model.phase() == Phase::unlocked) model.submit();
        }
        void operator()(const event::RowActivated& e) const {
            const auto& entries = model.entries();
            auto it = std::ranges::find_if(entries, [&e](const AutoFillEntry& x) { return x.id == e.id; });
            // An id that isn't in the list is ignored.
            if (it != entries.end()) {
                const AutoFillEntry entry = *it;
                model.fill(entry);
            }
        }
        // The button is disabled while a prompt is up and exists only on the locked face.
        void pressUnlock() const {
            if (model.phase() == Phase::locked && !model.isAuthenticating()) model.unlock();
        }
    };
    // The visitor needs an overload for each kind of event, so a new kind without one fails to
    // compile.
    std::visit(Visitor{model}, event);
}

}  // namespace zentoka::autofill_ext

/*
 * Turns the model's state into plain values for the window to draw, and the user's events back
 * into model calls. describe picks the locked or the list face by the model's phase. For the list,
 * outline groups entry indices into sections, then describeRow fills the rows and asks the model
 * for a code only where a row counts as shown. An outline points into the model's listing, so it
 * has to be used before that listing changes. handle goes the other way and dispatches an event by
 * its type.
 */
#include "autofill_view.hpp"

#include <algorithm>

#include "ZentokaAutoFill/text_search.hpp"

namespace zentoka::autofill_ext {

std::string NoResults::title() const { return "No Results for \u201C" + query + "\u201D"; }

std::string splitCode(const std::string& code) {
    // Integer division leaves the extra character of an odd length in the second half: for 7
    // characters half is 3.
    const std::size_t half = code.size() / 2;
    return code.substr(0, half) + " " + code.substr(half);
}

AccountRow describeRow(AutoFillModel& model, const AutoFillEntry& entry, Date now, bool shown) {
    AccountRow row;
    row.id = entry.id;
    // Without an issuer the account name moves up to be the title, and the subtitle stays unset so
    // that the name doesn't appear twice.
    row.title = entry.issuer.empty() ? entry.accountName : entry.issuer;
    row.avatar = firstCharacterUppercased(row.title);
    if (!entry.issuer.empty() && !entry.accountName.empty()) row.subtitle = entry.accountName;
    // A row that isn't shown gets the pending state without a call to rowCode, so a long list
    // costs no code for rows out of sight.
    const RowCode code = shown ? model.rowCode(entry, now) : RowCode{RowCode::State::pending, std::nullopt};
    switch (code.state) {
        case RowCode::State::ready:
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

std::size_t ListOutline::itemCount() const {
    std::size_t n = 0;
    for (const auto& s : sections) n += (s.header ? 1 : 0) + s.entries->size();
    return n;
}

// The index is counted down section by section until it falls inside one. With a header and 2 rows
// followed by a header and 3 rows, item 4 loses 3 in the first section and 1 for the second
// header, and lands on that section's row 0. The header pointer refers into this outline and is
// valid no longer than it.
ListOutline::Item ListOutline::item(std::size_t index) const {
    for (const auto& s : sections) {
        if (s.header) {
            if (index == 0) return {&*s.header, 0};
            --index;
        }
        if (index < s.entries->size()) return {nullptr, (*s.entries)[index]};
        index -= s.entries->size();
    }
    // Past the end the result looks like a row for entry 0, so an index has to be checked against
    // itemCount beforehand.
    return {};
}

std::size_t ListOutline::rowsBefore(std::size_t index) const {
    std::size_t rows = 0;
    for (const auto& s : sections) {
        const std::size_t headers = s.header ? 1 : 0;
        // A section's header and its first row give the same number, because only rows are counted
        // and none of this section's rows comes before either.
        if (index < headers + s.entries->size()) return rows + (index > headers ? index - headers : 0);
        index -= headers + s.entries->size();
        rows += s.entries->size();
    }
    return rows;
}

ListOutline outline(AutoFillModel& model) {
    ListOutline out;
    const Listing& listing = model.listing();
    if (!listing.suggested.empty()) {
        ListOutline::Section section{std::nullopt, &listing.suggested};
        if (auto h = model.serviceHost()) section.header = "Accounts for " + *h;
        out.sections.push_back(std::move(section));
    }
    if (!listing.others.empty()) {
        out.sections.push_back(
            {listing.suggested.empty() ? "Choose an Account" : "Other Accounts", &listing.others});
    }
    return out;
}

namespace {

// Counts the rows of the list as they are described and tells which are on screen.
struct RowCounter {
    VisibleRows onScreen;
    std::size_t next = 0;
    // Has to be called exactly once per row, in list order, since the call itself advances the
    // position.
    bool shown() {
        const std::size_t i = next++;
        // Comparing first and then subtracting avoids first + count, which would wrap around with
        // the default count of SIZE_MAX.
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
    face.buttonEnabled = !model.isAuthenticating();
    face.message = model.message();
    return face;
}

ListFace listFace(AutoFillModel& model, Date now, VisibleRows onScreen) {
    ListFace face;
    face.query = model.query();
    face.message = model.message();
    if (model.entries().empty()) {
        face.content = NoAccounts{};
        return face;
    }
    const ListOutline list = outline(model);
    // There are entries at this point, so an empty outline means the listing left them all out.
    if (list.sections.empty()) {
        face.content = NoResults{model.query()};
        return face;
    }
    std::vector<AccountSection> sections;
    RowCounter rows{onScreen};
    for (const auto& s : list.sections) {
        AccountSection section{s.header, {}};
        for (std::size_t i : *s.entries)
            section.rows.push_back(describeRow(model, model.entries()[i], now, rows.shown()));
        sections.push_back(std::move(section));
    }
    face.content = std::move(sections);
    return face;
}

}  // namespace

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
            if (model.phase() == Phase::locked) pressUnlock();
        }
        void operator()(const event::QueryEdited& e) const { model.setQuery(e.text); }
        void operator()(const event::SearchSubmitted&) const {
            if (model.phase() == Phase::unlocked) model.submit();
        }
        void operator()(const event::RowActivated& e) const {
            const auto& entries = model.entries();
            auto it = std::ranges::find_if(entries, [&e](const AutoFillEntry& x) { return x.id == e.id; });
            if (it != entries.end()) {
                // The copy keeps fill's argument valid even if the model's entries change during
                // the call.
                const AutoFillEntry entry = *it;
                model.fill(entry);
            }
        }
        // The button is disabled while a prompt is up and exists only on the locked face.
        void pressUnlock() const {
            if (model.phase() == Phase::locked && !model.isAuthenticating()) model.unlock();
        }
    };
    std::visit(Visitor{model}, event);
}

}  // namespace zentoka::autofill_ext

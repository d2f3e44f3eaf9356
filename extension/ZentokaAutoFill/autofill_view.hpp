#pragma once
// The AutoFill panel as a description: everything it shows, computed from the model and the
// moment, and the events it passes back. The window only draws this.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ZentokaAutoFill/autofill_model.hpp"

namespace zentoka::autofill_ext {

struct Size {
    int width;
    int height;
    friend bool operator==(const Size&, const Size&) = default;
};

struct PanelHeader {
    std::string symbol = "key.horizontal.fill";
    std::string title = "Zentoka";
    std::string cancelLabel = "Cancel";
    friend bool operator==(const PanelHeader&, const PanelHeader&) = default;
};

struct LockedFace {
    std::string symbol = "lock.fill";
    std::string title = "Unlock to fill in a code.";
    std::optional<std::string> host;
    std::string buttonLabel;
    std::string buttonSymbol;
    bool buttonEnabled = true;
    std::optional<std::string> message;  // shown in orange
    friend bool operator==(const LockedFace&, const LockedFace&) = default;
};

struct AccountRow {
    std::string id;
    std::string avatar;  // first character of the title, upper-cased; may be empty
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::string> code;          // split half and half: "123 456", "123 4567"
    std::optional<std::int64_t> secondsLeft;  // with a code only
    // Without a code: the warning mark in orange, with its accessibility label.
    std::optional<std::string> warningSymbol;
    std::optional<std::string> warningLabel;
    // Neither code nor warning yet: its secret is being read, or the row is off screen.
    bool codePending = false;
    std::string accessibilityHint = "Fills in this code";
    friend bool operator==(const AccountRow&, const AccountRow&) = default;
};

struct AccountSection {
    std::optional<std::string> header;
    std::vector<AccountRow> rows;
    friend bool operator==(const AccountSection&, const AccountSection&) = default;
};

// No published accounts.
struct NoAccounts {
    std::string label = "No Accounts";
    std::string symbol = "key.horizontal";
    std::string description = "Add accounts in Zentoka first. Time-based codes can be filled in.";
    friend bool operator==(const NoAccounts&, const NoAccounts&) = default;
};

// A search without results, in the standard presentation naming the search text.
struct NoResults {
    std::string query;
    [[nodiscard]] std::string title() const;
    [[nodiscard]] static std::string description() { return "Check the spelling or try a new search."; }
    friend bool operator==(const NoResults&, const NoResults&) = default;
};

using ListContent = std::variant<NoAccounts, NoResults, std::vector<AccountSection>>;

struct ListFace {
    std::string searchPlaceholder = "Search Accounts";
    std::string query;
    std::optional<std::string> message;  // shown in orange
    ListContent content;
    friend bool operator==(const ListFace&, const ListFace&) = default;
};

struct PanelDescription {
    Size minimumSize{380, 360};
    Size idealSize{420, 460};
    PanelHeader header;
    std::variant<LockedFace, ListFace> face;
    friend bool operator==(const PanelDescription&, const PanelDescription&) = default;
};

// The rows of the list that are on screen, counted over both sections in order.
struct VisibleRows {
    std::size_t first = 0;
    std::size_t count = SIZE_MAX;
};

// The list's sections as headers and entry indices: the shape of a list of any length, worked
// out when the query changes, while the rows themselves are described only when drawn.
struct ListOutline {
    struct Section {
        std::optional<std::string> header;
        const std::vector<std::size_t>* entries = nullptr;  // into the model's listing
    };
    std::vector<Section> sections;

    // One item per header and per row, in order.
    struct Item {
        const std::string* header = nullptr;  // set for a header
        std::size_t entry = 0;                // index into the model's entries, for a row
    };
    [[nodiscard]] std::size_t itemCount() const;
    [[nodiscard]] Item item(std::size_t index) const;
    // The number of rows (headers not counted) before the item.
    [[nodiscard]] std::size_t rowsBefore(std::size_t index) const;
};

// Valid until the model's query changes.
[[nodiscard]] ListOutline outline(AutoFillModel& model);

// One row of the list at a moment; its code is asked of the model only when `shown`.
[[nodiscard]] AccountRow describeRow(AutoFillModel& model, const AutoFillEntry& entry, Date now, bool shown);

// The panel at a moment. Asks the model for the code of each row on screen, so it reads the
// keychain only for those, and only when an entry's time step has changed.
[[nodiscard]] PanelDescription describe(AutoFillModel& model, Date now, VisibleRows onScreen = {});

// "123 456": the first half of the characters, one space, the rest.
[[nodiscard]] std::string splitCode(const std::string& code);

namespace event {
struct Appeared {};       // the panel is first shown: the first unlock starts by itself
struct UnlockPressed {};  // the unlock button (ignored while it is disabled)
struct CancelPressed {};  // "Cancel" or Escape, on either face
struct ReturnPressed {};  // Return outside the search field: the locked face's default button
struct QueryEdited {
    std::string text;
};
struct SearchSubmitted {};  // Return in the search field
struct RowActivated {
    std::string id;
};
}  // namespace event

using ViewEvent =
    std::variant<event::Appeared, event::UnlockPressed, event::CancelPressed, event::ReturnPressed,
                 event::QueryEdited, event::SearchSubmitted, event::RowActivated>;

// Passes an event to the model as the panel's controls do.
void handle(AutoFillModel& model, const ViewEvent& event);

}  // namespace zentoka::autofill_ext

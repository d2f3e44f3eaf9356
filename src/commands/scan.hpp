#pragma once
// Bringing accounts in from outside: pasted links, QR codes in a picture or on the screen, and
// other authenticators' export files. Nothing here writes to the vault; every account found is
// held in Core as a draft until the page adds or discards it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/common.hpp"
#include "migration.hpp"
#include "otp.hpp"

namespace zentoka {
class Core;
}

namespace zentoka::commands {

// A held account as the page sees it: the payload without its secret.
struct Draft {
    std::string draft_id;
    std::string issuer;
    std::string account_name;
    Params params;
};
// {"draftId","issuer","accountName","params"}.
[[nodiscard]] nlohmann::ordered_json to_json(const Draft& draft);

// One held account of a migration view; `duplicate` when the vault already has its names.
struct MigrationItem {
    std::string draft_id;
    std::string issuer;
    std::string account_name;
    Params params;
    bool duplicate = false;
};
[[nodiscard]] nlohmann::ordered_json to_json(const MigrationItem& item);

// An entry that was recognised but cannot be imported, with its skip reason code.
struct SkippedView {
    std::string issuer;
    std::string account_name;
    std::string reason;
};
[[nodiscard]] nlohmann::ordered_json to_json(const SkippedView& skipped);

// The accounts of a transfer link or an export file.
struct MigrationView {
    std::string format;
    std::vector<MigrationItem> items;
    std::vector<SkippedView> skipped;
    std::uint32_t batch_size = 1;
    std::uint32_t batch_index = 0;
    std::uint32_t batches_read = 0;
    // Skipped entries found beyond those listed in `skipped`; sent as "moreSkipped", after the
    // other members and only when there are any.
    std::uint64_t more_skipped = 0;
};
[[nodiscard]] nlohmann::ordered_json to_json(const MigrationView& view);

// Drafts, or one migration view (then `drafts` is empty); both members always sent.
struct ScanOutcome {
    std::vector<Draft> drafts;
    std::optional<MigrationView> migration;
};
[[nodiscard]] nlohmann::ordered_json to_json(const ScanOutcome& outcome);

// Keeps the payload in Core's drafts under a new random id.
[[nodiscard]] Draft hold(Core& core, Payload payload);

// Drafts held at once, far above any real export; a scan or import that would hold more
// answers "tooManyDrafts" and holds none of its own.
inline constexpr std::size_t max_held_drafts = 50'000;
// The decoded QR texts of a picture or of the screen as drafts or one migration view.
[[nodiscard]] std::expected<ScanOutcome, std::string> drafts_from(Core& core,
                                                                  const std::vector<std::string>& texts);
// Holds every distinct account of the batches and marks those whose names the vault has.
[[nodiscard]] std::expected<MigrationView, std::string> migration_view(Core& core, std::string_view format,
                                                                       std::vector<Batch> batches);
// The page's text for a link failure.
[[nodiscard]] std::string_view parse_error(otp::LinkError kind);

// Zeroes and drops the held drafts with these ids; ids no longer held are passed over.
void release(Core& core, const std::vector<std::string>& draft_ids);

// The capture tool scan_screen runs; qr::default_capture_tool() unless replaced (test hosts
// point it at their own screens).
void set_capture_tool(std::filesystem::path tool);
[[nodiscard]] std::filesystem::path capture_tool();

// text: a pasted otpauth:// or transfer link.
[[nodiscard]] Outcome parse_text(Call& call);
// raw body: a picture with QR codes.
[[nodiscard]] Outcome scan_image(Call& call);
// The QR codes on the displays; hides main while capturing. Runs as a task.
[[nodiscard]] Outcome scan_screen(Call& call);
// raw body: an export file; header "x-import-password" (percent-encoded). Runs as a task.
[[nodiscard]] Outcome import_file(Call& call);
// draftId: drops a held draft, zeroing its secret; null whether or not it was held.
[[nodiscard]] Outcome discard_draft(Call& call);

}  // namespace zentoka::commands

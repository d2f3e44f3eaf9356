#pragma once
// Account secrets that no row names. An add (or a restore) writes the secret before its row, so
// a run killed between the two would leave a secret that nobody can see or delete. Each such
// write is noted in the vault first and the note goes with the row; the notes a killed run
// left name exactly its orphans, which the next load of the secrets deletes. Secrets that
// this vault never noted (another vault's on the same keyring, the backup's) are never touched.

#include <string>
#include <string_view>

#include "store.hpp"

namespace zentoka {

class Core;

namespace orphans {

// Marks an account id as being written ahead of its row in this process, for as long as it
// lives: the sweep leaves it alone even though its note has no row yet.
class InFlight {
public:
    InFlight(Core& core, std::string id);
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    ~InFlight();

private:
    Core& core_;
    std::string id_;
};

// Notes that the secret of `id` is about to be written ahead of its row.
[[nodiscard]] DbResult<void> note(Store& store, std::string_view id);
// Drops the note of `id`: its row exists, or its secret is gone again.
[[nodiscard]] DbResult<void> settle(Store& store, std::string_view id);
// Deletes, once per process, the secrets of noted ids that have no row and no write under way,
// from the shared and the login keychain. What cannot be deleted now is tried at the next load.
void sweep(Core& core);

}  // namespace orphans
}  // namespace zentoka

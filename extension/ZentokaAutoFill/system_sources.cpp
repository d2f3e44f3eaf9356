// The running extension's sources of accounts: its own bundle information, the system's
// application-group containers and the system keychain.

#include <memory>

#include "platform/keychain.hpp"
#include "platform/paths.hpp"
#include "published_list.hpp"
#include "secret_reader.hpp"

namespace zentoka::autofill_ext {

std::vector<AutoFillEntry> loadEntries() {
    return loadEntries(BundleInfo::main(),
                       [](std::string_view group) { return platform::paths::group_container(group); });
}

std::optional<otp_ext::SecretBytes> readSecret(std::string_view account) {
    // Never destroyed: a read may still be under way on its thread while the process ends.
    static auto* keychain =
        new std::shared_ptr<platform::keychain::Backend>(platform::keychain::secret_service());
    return readSecret(account, BundleInfo::main(), **keychain);
}

}  // namespace zentoka::autofill_ext

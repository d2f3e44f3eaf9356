// The extension's transfer-link reader on any text: an accepted batch holds only accounts with
// a usable key and valid parameters, and a batch size of at least one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ZentokaOTP/migration_uri.hpp"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using zentoka::otp_ext::OTPMigrationURI;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto batch = OTPMigrationURI::parse(text);
    if (!batch) return 0;
    require(OTPMigrationURI::isMigration(text));
    require(batch->batchSize >= 1);
    require(!(batch->accounts.empty() && batch->skipped.empty()));
    for (const auto& account : batch->accounts) {
        require(account.secret.bytes().size() >= 10);
        require(account.parameters.validate().has_value());
    }
    return 0;
}

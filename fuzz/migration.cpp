// migration::parse on any text: a batch or one of the four codes, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "migration.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto batch = zentoka::migration::parse(text);
    if (batch) {
        zentoka::fuzz::require(!(batch->payloads.empty() && batch->skipped.empty()));
        zentoka::fuzz::require(batch->batch_size >= 1 && batch->batch_size <= 2'147'483'647u);
        zentoka::fuzz::require(batch->batch_index <= 2'147'483'647u);
        for (const auto& p : batch->payloads) zentoka::fuzz::check_payload(p);
    } else {
        zentoka::fuzz::require(static_cast<int>(batch.error()) <= 3);
    }
    return 0;
}

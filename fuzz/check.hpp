#pragma once
// Properties every import answer must keep, whatever the input: checked in each fuzz run.

#include <cstdlib>

#include "importer.hpp"

namespace zentoka::fuzz {

inline void require(bool condition) {
    if (!condition) std::abort();
}

inline void check_payload(const Payload& p) {
    require(p.secret.size() >= 10);
    require(p.params.digits >= 6 && p.params.digits <= 8);
    if (p.params.kind == Kind::Totp) {
        require(p.params.period >= 1 && p.params.period <= 86'400);
        require(p.params.counter == 0);
    } else {
        require(p.params.period == 30);
    }
}

inline void check_import(const std::expected<ImportResult, ImportError>& result) {
    if (!result) {
        require(!result.error().text().empty());
        return;
    }
    const Batch& batch = result->batch;
    require(!(batch.payloads.empty() && batch.skipped.empty()));
    require(batch.batch_size == 1 && batch.batch_index == 0);
    for (std::size_t i = 0; i < batch.payloads.size(); ++i) {
        check_payload(batch.payloads[i]);
        // The collector keeps no two equal accounts.
        for (std::size_t j = 0; j < i; ++j) require(!(batch.payloads[j] == batch.payloads[i]));
    }
    require(!result->format.as_str().empty());
}

}  // namespace zentoka::fuzz

#pragma once
// Properties every import answer must keep, whatever the input: checked in each fuzz run.

#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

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
    // Whatever the input, what one import holds stays bounded.
    require(batch.payloads.size() <= importer::max_accounts);
    require(batch.skipped.size() <= importer::max_listed_skipped);
    require(batch.skipped_unlisted == 0 || batch.skipped.size() == importer::max_listed_skipped);
    // The collector keeps no two equal accounts (compared by every field, in a set so that
    // large inputs keep the check linear).
    std::set<std::string> seen;
    for (const Payload& p : batch.payloads) {
        check_payload(p);
        std::string key;
        for (std::string_view part :
             {std::string_view(p.issuer), std::string_view(p.account), p.secret.view()}) {
            key += std::to_string(part.size()) + ':' + std::string(part);
        }
        key += std::string(p.params.kind.text()) + ' ' + std::string(p.params.algorithm.text()) + ' ' +
               std::to_string(p.params.digits) + ' ' + std::to_string(p.params.period) + ' ' +
               std::to_string(p.params.counter);
        require(seen.insert(std::move(key)).second);
    }
    require(!result->format.as_str().empty());
}

}  // namespace zentoka::fuzz

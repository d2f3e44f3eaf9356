// The extension's reader of the published account list on any bytes. It reads as it parses,
// so it is checked against the plain reading of the whole document: both accept the same files
// and give the same entries; an accepted list written back reads the same again.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ZentokaAutoFill/published_list.hpp"

namespace {

using zentoka::autofill_ext::AutoFillEntry;

// Traps in every build type, unlike assert, so the fuzzer always sees a broken property as a
// crash.
void require(bool condition) {
    if (!condition) __builtin_trap();
}

// The library stores non-negative literals as unsigned, so one above INT64_MAX must be refused
// before the cast: 9223372036854775808 gives none, while -1 takes the signed branch. A literal
// such as 6.0 is a float and gives none too.
std::optional<std::int64_t> integer(const nlohmann::json& j) {
    if (j.is_number_unsigned()) {
        const auto u = j.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (j.is_number_integer()) return j.get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::vector<AutoFillEntry>> reference(std::string_view bytes) {
    // With exceptions off, malformed text comes back as a discarded value, which the next line
    // turns into none.
    auto parsed = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
    std::vector<AutoFillEntry> out;
    for (const auto& o : parsed) {
        if (!o.is_object()) return std::nullopt;
        AutoFillEntry e;
        for (auto [key, target] : {std::pair{"id", &e.id}, std::pair{"issuer", &e.issuer},
                                   std::pair{"accountName", &e.accountName}, std::pair{"domain", &e.domain},
                                   std::pair{"algorithm", &e.algorithm}}) {
            // A repeated key keeps its last value in the parsed object, so {"digits":6,"digits":8}
            // reads as 8 here, and the streaming reader has to agree.
            auto it = o.find(key);
            if (it == o.end() || !it->is_string()) return std::nullopt;
            *target = it->get<std::string>();
        }
        for (auto [key, target] : {std::pair{"digits", &e.digits}, std::pair{"period", &e.period}}) {
            auto it = o.find(key);
            if (it == o.end()) return std::nullopt;
            auto value = integer(*it);
            if (!value) return std::nullopt;
            *target = *value;
        }
        auto favorite = o.find("favorite");
        if (favorite == o.end() || !favorite->is_boolean()) return std::nullopt;
        e.favorite = favorite->get<bool>();
        out.push_back(std::move(e));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto entries = zentoka::autofill_ext::decodeEntries(bytes);
    // Compares the optionals whole: both refuse, or both hold equal entries in the same order.
    require(entries == reference(bytes));
    if (!entries) return 0;
    // Starts as an array because a default value is null: an accepted empty list must be written
    // as [], not as null.
    nlohmann::ordered_json written = nlohmann::ordered_json::array();
    for (const auto& e : *entries) written.push_back(zentoka::autofill_ext::toJSON(e));
    require(zentoka::autofill_ext::decodeEntries(written.dump()) == entries);
    return 0;
}

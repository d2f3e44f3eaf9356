#include "published_list.hpp"

#include "file_read.hpp"

#include <nlohmann/json.hpp>

namespace zentoka::autofill_ext {
namespace {

std::optional<std::int64_t> integer(const nlohmann::json& j) {
    if (j.is_number_unsigned()) {
        const auto u = j.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (j.is_number_integer()) return j.get<std::int64_t>();
    return std::nullopt;
}

std::optional<AutoFillEntry> decodeEntry(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    AutoFillEntry entry;
    const std::pair<const char*, std::string*> texts[] = {{"id", &entry.id},
                                                          {"issuer", &entry.issuer},
                                                          {"accountName", &entry.accountName},
                                                          {"domain", &entry.domain},
                                                          {"algorithm", &entry.algorithm}};
    for (const auto& [key, target] : texts) {
        auto it = object.find(key);
        if (it == object.end() || !it->is_string()) return std::nullopt;
        *target = it->get<std::string>();
    }
    for (const auto& [key, target] :
         {std::pair{"digits", &entry.digits}, std::pair{"period", &entry.period}}) {
        auto it = object.find(key);
        if (it == object.end()) return std::nullopt;
        auto value = integer(*it);
        if (!value) return std::nullopt;
        *target = *value;
    }
    auto favorite = object.find("favorite");
    if (favorite == object.end() || !favorite->is_boolean()) return std::nullopt;
    entry.favorite = favorite->get<bool>();
    return entry;
}

}  // namespace

nlohmann::ordered_json toJSON(const AutoFillEntry& e) {
    nlohmann::ordered_json out;
    out["id"] = e.id;
    out["issuer"] = e.issuer;
    out["accountName"] = e.accountName;
    out["domain"] = e.domain;
    out["algorithm"] = e.algorithm;
    out["digits"] = e.digits;
    out["period"] = e.period;
    out["favorite"] = e.favorite;
    return out;
}

std::optional<std::vector<AutoFillEntry>> decodeEntries(std::string_view bytes) {
    auto parsed = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
    std::vector<AutoFillEntry> entries;
    entries.reserve(parsed.size());
    for (const auto& element : parsed) {
        auto entry = decodeEntry(element);
        if (!entry) return std::nullopt;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

std::vector<AutoFillEntry> loadEntries(const BundleInfo& info, const ContainerLocator& containers) {
    const auto group = info.text("ZentokaAppGroup");
    if (!group) return {};
    const auto container = containers(*group);
    if (!container) return {};
    const auto content = readWholeFile(*container / kListFileName);
    if (!content) return {};
    auto decoded = decodeEntries(*content);
    if (!decoded) return {};
    std::vector<AutoFillEntry> ordered;
    ordered.reserve(decoded->size());
    for (auto& e : *decoded) {
        if (e.favorite) ordered.push_back(e);
    }
    for (auto& e : *decoded) {
        if (!e.favorite) ordered.push_back(std::move(e));
    }
    return ordered;
}

}  // namespace zentoka::autofill_ext

std::size_t std::hash<zentoka::autofill_ext::AutoFillEntry>::operator()(
    const zentoka::autofill_ext::AutoFillEntry& e) const noexcept {
    std::size_t h = std::hash<std::string>{}(e.id);
    auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string>{}(e.issuer));
    mix(std::hash<std::string>{}(e.accountName));
    mix(std::hash<std::string>{}(e.domain));
    mix(std::hash<std::string>{}(e.algorithm));
    mix(std::hash<std::int64_t>{}(e.digits));
    mix(std::hash<std::int64_t>{}(e.period));
    mix(std::hash<bool>{}(e.favorite));
    return h;
}

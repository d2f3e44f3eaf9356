#pragma once
// The extension's read side of what the main program publishes: the account list file in the
// application-group container and the account secrets in the shared keychain.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "ZentokaAutoFill/bundle_info.hpp"

namespace zentoka::autofill_ext {

// One published account.
struct AutoFillEntry {
    std::string id;  // the vault id; also the keychain account of the secret
    std::string issuer;
    std::string accountName;
    std::string domain;
    std::string algorithm;  // kept as read, even when not one of the three digests
    std::int64_t digits = 0;
    std::int64_t period = 0;
    bool favorite = false;

    friend bool operator==(const AutoFillEntry&, const AutoFillEntry&) = default;
};

// The eight members in their order.
[[nodiscard]] nlohmann::ordered_json toJSON(const AutoFillEntry& entry);

inline constexpr std::string_view kListFileName = "autofill-accounts.json";

// A larger list file is not read at all. An entry without texts takes about 150 bytes, so this
// holds 440,000 accounts, or 100,000 with 500 bytes of issuer, name and website each: far
// beyond any vault, while a stray or hostile file cannot fill the memory.
inline constexpr std::size_t kMaximumListBytes = 64 * 1024 * 1024;

// The strict reading of the list file: one array of objects that each carry all eight members
// with their types; one bad element refuses the whole file. Entries come in file order.
[[nodiscard]] std::optional<std::vector<AutoFillEntry>> decodeEntries(std::string_view bytes);

// The container of an application group, or none.
using ContainerLocator = std::function<std::optional<std::filesystem::path>(std::string_view group)>;

// The published list, favourites first, each part in file order; empty on any failure.
[[nodiscard]] std::vector<AutoFillEntry> loadEntries(const BundleInfo& info,
                                                     const ContainerLocator& containers);
// The same for the running extension: its own bundle information and the system's containers.
[[nodiscard]] std::vector<AutoFillEntry> loadEntries();

}  // namespace zentoka::autofill_ext

template <>
struct std::hash<zentoka::autofill_ext::AutoFillEntry> {
    std::size_t operator()(const zentoka::autofill_ext::AutoFillEntry& e) const noexcept;
};

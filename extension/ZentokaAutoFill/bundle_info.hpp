#pragma once
// The extension's bundle information: the keys of the information file installed beside it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zentoka::autofill_ext {

// The information file's name, beside the executable.
inline constexpr std::string_view kInfoFileName = "ZentokaAutoFill-Info.json";

class BundleInfo {
public:
    BundleInfo() = default;
    explicit BundleInfo(nlohmann::json object) : object_(std::move(object)) {}

    // The information file beside the running executable; empty information when it is
    // missing or unreadable (every key then reads as absent).
    [[nodiscard]] static const BundleInfo& main();
    [[nodiscard]] static BundleInfo read(const std::filesystem::path& file);

    // The value of a key, as stored (any JSON type); none when absent.
    [[nodiscard]] std::optional<nlohmann::json> object(std::string_view key) const;
    // The value of a key when it is a text; none when absent or of another type.
    [[nodiscard]] std::optional<std::string> text(std::string_view key) const;

private:
    nlohmann::json object_ = nlohmann::json::object();
};

}  // namespace zentoka::autofill_ext

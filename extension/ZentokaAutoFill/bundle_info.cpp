#include "bundle_info.hpp"

#include "file_read.hpp"

#include <system_error>

namespace zentoka::autofill_ext {

BundleInfo BundleInfo::read(const std::filesystem::path& file) {
    // A few hundred bytes in practice; the limit only keeps a stray file from being read whole.
    constexpr std::size_t kMaximumBytes = 1024 * 1024;
    // Packaging may install the file as a link; a FIFO or device is still refused.
    const auto content = readRegularFile(file, kMaximumBytes, Links::follow);
    if (!content) return {};
    auto parsed = nlohmann::json::parse(*content, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) return {};
    return BundleInfo(std::move(parsed));
}

const BundleInfo& BundleInfo::main() {
    static const BundleInfo info = [] {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec) return BundleInfo{};
        return read(exe.parent_path() / kInfoFileName);
    }();
    return info;
}

std::optional<nlohmann::json> BundleInfo::object(std::string_view key) const {
    auto it = object_.find(key);
    if (it == object_.end()) return std::nullopt;
    return *it;
}

std::optional<std::string> BundleInfo::text(std::string_view key) const {
    auto it = object_.find(key);
    if (it == object_.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace zentoka::autofill_ext

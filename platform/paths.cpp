#include "platform/paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace zentoka::platform::paths {
namespace {

// Creates the directory with mode 0700 unless it exists; false when it is not a directory.
bool make_private_dir(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) return true;
    if (errno != EEXIST) return false;
    std::error_code ec;
    return std::filesystem::is_directory(dir, ec);
}

// A group name comes from bundle information; it must name one directory, never a path.
bool plain_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        if (c == '/' || c == '\0') return false;
    }
    return true;
}

}  // namespace

std::optional<std::filesystem::path> data_home() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
        return std::filesystem::path(xdg);
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::filesystem::path(home) / ".local" / "share";
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> group_container(std::string_view group) {
    if (!plain_name(group)) return std::nullopt;
    auto base = data_home();
    if (!base) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(*base, ec);
    if (ec) return std::nullopt;
    const auto parent = *base / "group-containers";
    const auto container = parent / std::string(group);
    if (!make_private_dir(parent) || !make_private_dir(container)) return std::nullopt;
    return container;
}

}  // namespace zentoka::platform::paths

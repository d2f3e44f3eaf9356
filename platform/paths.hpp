#pragma once
// Where the program and the extension keep their files: the stand-ins for the macOS
// Application Support folder and the application-group container.

#include <filesystem>
#include <optional>
#include <string_view>

namespace zentoka::platform::paths {

// $XDG_DATA_HOME when it is an absolute path, else $HOME/.local/share; nullopt without either.
[[nodiscard]] std::optional<std::filesystem::path> data_home();

// The container of an application group, $XDG_DATA_HOME/group-containers/<group>, created
// (with its parent) readable by the user only, as the system creates it on first request.
// nullopt when there is no data home, the group is not a plain name, or it cannot be created.
[[nodiscard]] std::optional<std::filesystem::path> group_container(std::string_view group);

}  // namespace zentoka::platform::paths

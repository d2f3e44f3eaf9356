#pragma once
// The fixed, build-time description of zentoka-mac that the shell needs to start: identity,
// windows, content security policy, permitted platform commands, icon and pages.

#include "shell/shell.hpp"

namespace zentoka::config {

// Builds the configuration; run once at start-up.
[[nodiscard]] shell::Config app_config();

}  // namespace zentoka::config

#pragma once
// Keeping secrets out of core dumps: the process as a whole, and the pages that hold secret
// bytes (see secure_memory.hpp).

#include <string_view>

namespace zentoka::hardening {

// Set to "1" by a developer who needs core dumps or a debugger attached to the program.
inline constexpr std::string_view ALLOW_DUMPS_VARIABLE = "ZENTOKA_ALLOW_CORE_DUMPS";

// Whether the environment asks for dumps.
[[nodiscard]] bool dumps_allowed();

// Unless dumps are allowed: no core file (RLIMIT_CORE 0, inherited by the web processes the
// shell starts) and an undumpable process (no core, no ptrace attach by other processes of
// the user, /proc/<pid>/mem and the like closed to them). Called once, first thing at start.
// Answers whether the protection is in place.
bool protect_process();

}  // namespace zentoka::hardening

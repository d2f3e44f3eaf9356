#pragma once

#include <string>

namespace zentoka::uuid {

// A random (version 4) UUID as lower-case hyphenated text.
[[nodiscard]] std::string new_v4();

}  // namespace zentoka::uuid

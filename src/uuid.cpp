/*
 * Wraps libuuid's random generator.
 */
#include "uuid.hpp"

#include <uuid/uuid.h>

namespace zentoka::uuid {

std::string new_v4() {
    uuid_t id;
    uuid_generate_random(id);
    // 36 characters plus the terminating null.
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

}  // namespace zentoka::uuid

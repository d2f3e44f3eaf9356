/*
 * Turns the environment check into two independent kernel settings, each reported on stderr when
 * it fails.
 */
#include "hardening.hpp"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>

namespace zentoka::hardening {

bool dumps_allowed() {
    const char* value = std::getenv(ALLOW_DUMPS_VARIABLE.data());  // a literal: terminated
    return value != nullptr && std::string_view(value) == "1";
}

bool protect_process() {
    // False also stands for a deliberate opt-out.
    if (dumps_allowed()) return false;
    bool ok = true;
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) {
        std::perror("setrlimit(RLIMIT_CORE)");
        ok = false;
    }
    // Tried even after setrlimit failed, so one failure still leaves the other setting applied.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        std::perror("prctl(PR_SET_DUMPABLE)");
        ok = false;
    }
    return ok;
}

}  // namespace zentoka::hardening

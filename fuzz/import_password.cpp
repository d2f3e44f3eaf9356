// importer::import with a password, so protected Aegis and 2FAS exports are opened. The seeds
// are sealed with the password "fuzz". The scrypt bounds are lowered so one run stays fast;
// the code paths are those of the full limits.
#include <cstddef>
#include <cstdint>

#include "check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zentoka::importer::Limits limits;
    limits.max_n_times_r = 1024;
    limits.max_p_times_r = 64;
    limits.max_p = 4;
    limits.max_password_slots = 2;
    zentoka::fuzz::check_import(zentoka::importer::import({data, size}, "fuzz", limits));
    return 0;
}

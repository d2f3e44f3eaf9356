// importer::import without a password: every reader, on any bytes.
#include <cstddef>
#include <cstdint>

#include "check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    zentoka::fuzz::check_import(zentoka::importer::import({data, size}, std::nullopt));
    return 0;
}

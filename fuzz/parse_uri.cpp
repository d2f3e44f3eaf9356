// otp::parse_uri on any text; an accepted link must survive writing and reading back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "check.hpp"
#include "otp.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto payload = zentoka::otp::parse_uri(text);
    if (!payload) return 0;
    zentoka::fuzz::check_payload(*payload);
    auto again = zentoka::otp::parse_uri(zentoka::otp::make_uri(*payload));
    zentoka::fuzz::require(again.has_value());
    zentoka::fuzz::require(again->secret == payload->secret && again->params == payload->params);
    return 0;
}

// The extension's otpauth:// reader on any text: an accepted link holds a usable key and valid
// parameters, and the link written for it reads back to the same key and parameters.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ZentokaOTP/otpauth_uri.hpp"

namespace {

void require(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using zentoka::otp_ext::OTPAuthURI;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto payload = OTPAuthURI::parse(text);
    if (!payload) return 0;
    require(payload->secret.bytes().size() >= OTPAuthURI::minimumSecretBytes);
    require(payload->parameters.validate().has_value());
    const std::string link = OTPAuthURI::make(*payload);
    if (link.empty()) return 0;
    auto again = OTPAuthURI::parse(link);
    require(again.has_value());
    require(again->secret == payload->secret);
    require(again->parameters.kind == payload->parameters.kind);
    require(again->parameters.algorithm == payload->parameters.algorithm);
    require(again->parameters.digits == payload->parameters.digits);
    return 0;
}

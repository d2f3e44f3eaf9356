#pragma once
// The delays after which an app should lock again once it has gone to the background.

#include <array>
#include <cstdint>
#include <optional>

#include "ZentokaOTP/otp_generator.hpp"

namespace zentoka::security_ext {

// Raw value and id: the delay in seconds; the JSON form is that integer.
enum class AutoLockDelay : std::int64_t {
    immediately = 0,
    seconds30 = 30,
    minute1 = 60,
    minutes5 = 300,
    minutes15 = 900,
    minutes30 = 1800,
};

inline constexpr std::array<AutoLockDelay, 6> allAutoLockDelays{
    AutoLockDelay::immediately, AutoLockDelay::seconds30, AutoLockDelay::minute1,
    AutoLockDelay::minutes5,    AutoLockDelay::minutes15, AutoLockDelay::minutes30};

// Exactly the six raw values; anything else gives none.
[[nodiscard]] std::optional<AutoLockDelay> autoLockDelayFromRaw(std::int64_t seconds);
[[nodiscard]] constexpr std::int64_t rawValue(AutoLockDelay delay) {
    return static_cast<std::int64_t>(delay);
}
[[nodiscard]] double duration(AutoLockDelay delay);

// True once the delay has run out since going to the background, and whenever the clock
// went back (a moment of backgrounding in the future).
[[nodiscard]] bool requiresLock(AutoLockDelay delay, otp_ext::Date backgroundedAt, otp_ext::Date now);

}  // namespace zentoka::security_ext

/*
 * Maps stored seconds to one of the listed delays, with no rounding to a near one, and decides
 * whether time in the background calls for a lock.
 */
#include "auto_lock_delay.hpp"

namespace zentoka::security_ext {

std::optional<AutoLockDelay> autoLockDelayFromRaw(std::int64_t seconds) {
    for (AutoLockDelay d : allAutoLockDelays) {
        if (rawValue(d) == seconds) return d;
    }
    return std::nullopt;
}

double duration(AutoLockDelay delay) { return static_cast<double>(rawValue(delay)); }

bool requiresLock(AutoLockDelay delay, otp_ext::Date backgroundedAt, otp_ext::Date now) {
    const double elapsed = (now - backgroundedAt).count();
    // The clock was set back, so the real elapsed time is unknown; lock.
    if (elapsed < 0) return true;
    return elapsed >= duration(delay);
}

}  // namespace zentoka::security_ext

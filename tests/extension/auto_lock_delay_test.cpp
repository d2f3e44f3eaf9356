/*
 * Pins each auto-lock delay to its raw number, which is also its length in seconds, and checks
 * with fixed times when a stay in the background demands a lock.
 */
#include "ZentokaSecurity/auto_lock_delay.hpp"

#include <gtest/gtest.h>

using namespace zentoka::security_ext;
using zentoka::otp_ext::dateSince1970;

TEST(AutoLockDelay, RawValues) {
    const std::int64_t raws[] = {0, 30, 60, 300, 900, 1800};
    ASSERT_EQ(allAutoLockDelays.size(), 6u);
    for (std::size_t i = 0; i < allAutoLockDelays.size(); ++i) {
        EXPECT_EQ(rawValue(allAutoLockDelays[i]), raws[i]);
        EXPECT_EQ(autoLockDelayFromRaw(raws[i]), allAutoLockDelays[i]);
        EXPECT_EQ(duration(allAutoLockDelays[i]), static_cast<double>(raws[i]));
    }
    // Numbers between or outside the known delays, such as 29 or -30, give no delay instead of the
    // nearest one.
    for (std::int64_t other : {-30, 1, 29, 120, 3600}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(autoLockDelayFromRaw(other), std::nullopt);
    }
}

TEST(AutoLockDelay, RequiresLock) {
    struct Case {
        AutoLockDelay delay;
        double backgrounded;
        double now;
        bool lock;
    };
    // The limit is inclusive: from 1000, one minute stays open at 1059.9 and locks at 1060. A
    // clock that went back, from 1001 to 1000, locks at once.
    const Case cases[] = {
        {AutoLockDelay::minute1, 1000, 1059.9, false}, {AutoLockDelay::minute1, 1000, 1060, true},
        {AutoLockDelay::minute1, 1001, 1000, true},    {AutoLockDelay::immediately, 1000, 1000, true},
        {AutoLockDelay::minutes30, 0, 1799, false},    {AutoLockDelay::minutes30, 0, 1800, true},
        {AutoLockDelay::seconds30, 10, 39.5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(rawValue(c.delay)) + " " + std::to_string(c.now - c.backgrounded));
        EXPECT_EQ(requiresLock(c.delay, dateSince1970(c.backgrounded), dateSince1970(c.now)), c.lock);
    }
}

#include "ZentokaOTP/secret_bytes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using zentoka::otp_ext::SecretBytes;

TEST(SecretBytes, ClearOverwritesTheBufferItKeeps) {
    std::vector<std::uint8_t> raw = {1, 2, 3, 4, 5, 6, 7, 8};
    SecretBytes secret(std::move(raw));
    const std::uint8_t* buffer = secret.bytes().data();
    secret.clear();
    EXPECT_TRUE(secret.empty());
    // The vector keeps its allocation after clearing; what it held must be zeros now.
    EXPECT_TRUE(std::all_of(buffer, buffer + 8, [](std::uint8_t b) { return b == 0; }));
}

TEST(SecretBytes, MovesLeaveNothingBehindAndClonesAreEqual) {
    const std::uint8_t bytes[] = {9, 8, 7};
    SecretBytes a{std::span<const std::uint8_t>(bytes)};
    SecretBytes b = std::move(a);
    EXPECT_TRUE(a.empty());  // NOLINT: checking the moved-from state on purpose
    EXPECT_EQ(b.size(), 3u);
    const SecretBytes c = b.clone();
    EXPECT_EQ(b, c);
    SecretBytes d;
    d = std::move(b);
    EXPECT_EQ(d, c);
    EXPECT_TRUE(b.empty());  // NOLINT
}

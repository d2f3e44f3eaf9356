/*
 * Pins down how code_for turns an account, its secret bytes and a time in milliseconds into a
 * CodeView, and how to_json and write_code put that view into text. Expected codes come from the
 * RFC tables or from otp::hotp called with a step worked out by hand, so an error in the step
 * arithmetic shows up apart from one in the digest. The write_code test then takes code_for and
 * to_json as its reference, so it says little if the tests before it fail. The last test checks
 * now_ms against the system clock.
 */
#include "commands/codes.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core.hpp"
#include "otp.hpp"
#include "store.hpp"

namespace zentoka::commands {
namespace {

// The span borrows the characters and copies nothing, so the text behind it must outlive every
// use. The callers here pass string literals or views of them, which live as long as the program.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Sets just the two members these tests depend on. Everything else in the Account stays at its
// default, so a test that needs a name or a date has to fill it in itself.
Account account_with(Params params) {
    Account account;
    account.id = "acc-1";
    account.params = params;
    return account;
}

// RFC 6238, Appendix B: eight-digit codes, 30-second steps, one seed per digest.
TEST(CodeFor, Rfc6238AppendixB) {
    // The seeds are raw ASCII bytes, not base32, and their lengths differ on purpose: 20, 32 and
    // 64 bytes, the output sizes of SHA-1, SHA-256 and SHA-512. The 20-byte seed under SHA-256
    // would not give the table's codes.
    constexpr std::string_view SEED_SHA1 = "12345678901234567890";
    constexpr std::string_view SEED_SHA256 = "12345678901234567890123456789012";
    constexpr std::string_view SEED_SHA512 =
        "1234567890123456789012345678901234567890123456789012345678901234";
    struct Case {
        // Sixty-four bits are needed: the last moment, 20000000000, does not fit in 32.
        std::uint64_t seconds;
        Algorithm algorithm;
        std::string_view code;
    };
    const Case cases[] = {
        {59, Algorithm::Sha1, "94287082"},
        {59, Algorithm::Sha256, "46119246"},
        {59, Algorithm::Sha512, "90693936"},
        {1111111109, Algorithm::Sha1, "07081804"},
        {1111111109, Algorithm::Sha256, "68084774"},
        {1111111109, Algorithm::Sha512, "25091201"},
        {1111111111, Algorithm::Sha1, "14050471"},
        {1111111111, Algorithm::Sha256, "67062674"},
        {1111111111, Algorithm::Sha512, "99943326"},
        {1234567890, Algorithm::Sha1, "89005924"},
        {1234567890, Algorithm::Sha256, "91819424"},
        {1234567890, Algorithm::Sha512, "93441116"},
        {2000000000, Algorithm::Sha1, "69279037"},
        {2000000000, Algorithm::Sha256, "90698825"},
        {2000000000, Algorithm::Sha512, "38618901"},
        {20000000000, Algorithm::Sha1, "65353130"},
        {20000000000, Algorithm::Sha256, "77737706"},
        {20000000000, Algorithm::Sha512, "47863826"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.seconds) + " " + std::string(c.algorithm.text()));
        const std::string_view seed = c.algorithm == Algorithm::Sha1     ? SEED_SHA1
                                      : c.algorithm == Algorithm::Sha256 ? SEED_SHA256
                                                                         : SEED_SHA512;
        const Account account = account_with(Params{Kind::Totp, c.algorithm, 8, 30, 0});
        // Seconds become milliseconds in the 64-bit type: 59 becomes 59,000, which lies in step 1
        // of 30,000 ms, while 1111111109 and 1111111111 fall on either side of a step boundary.
        const CodeView view = code_for(account, bytes_of(seed), Millis{c.seconds} * 1000);
        EXPECT_EQ(view.id, "acc-1");
        EXPECT_EQ(view.code, c.code);
        EXPECT_EQ(view.period, 30U);
        // "next" is the code of the following step.
        const std::uint64_t step = c.seconds / 30;
        EXPECT_EQ(view.next, otp::hotp(bytes_of(seed), step + 1, 8, c.algorithm));
    }
}

// Params{} is used bare, so the expectations also hold the defaults in place: SHA-1, six digits
// and a period of 30. Changing a default breaks this test even when the step arithmetic is right.
TEST(CodeFor, StepBoundaryAtSixtySeconds) {
    const auto secret = bytes_of("12345678901234567890");
    const Account account = account_with(Params{});
    struct Case {
        std::uint64_t ms;
        std::uint64_t step;
        std::uint64_t remaining;
    };
    // Each boundary is tried from both sides. At 29,999 ms step 0 has 1 ms left; at 30,000 step 1
    // begins with its full 30,000. The time left therefore runs from the whole period down to 1
    // and never shows 0.
    const Case cases[] = {
        {0, 0, 30000}, {1, 0, 29999}, {29999, 0, 1}, {30000, 1, 30000}, {59999, 1, 1}, {60000, 2, 30000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        const CodeView view = code_for(account, secret, c.ms);
        EXPECT_EQ(view.code, otp::hotp(secret, c.step, 6, Algorithm::Sha1));
        EXPECT_EQ(view.next, otp::hotp(secret, c.step + 1, 6, Algorithm::Sha1));
        EXPECT_EQ(view.remaining_ms, c.remaining);
        EXPECT_EQ(view.period, 30U);
    }
}

TEST(CodeFor, OtherPeriods) {
    const auto secret = bytes_of("12345678901234567890");
    struct Case {
        std::uint32_t period;
        std::uint64_t ms;
        std::uint64_t step;
        std::uint64_t remaining;
    };
    // The shortest period here turns over each second: 5,999 ms is step 5 with 1 ms left, 6,000 is
    // step 6 with 1,000. With a day as period, 86,400,000 ms is exactly step 1 with the whole day
    // ahead.
    const Case cases[] = {
        {1, 5999, 5, 1},           {1, 6000, 6, 1000}, {60, 59999, 0, 1}, {86400, 86'400'000, 1, 86'400'000},
        {86400, 86'399'999, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.period) + " @ " + std::to_string(c.ms));
        const Account account = account_with(Params{Kind::Totp, Algorithm::Sha1, 6, c.period, 0});
        const CodeView view = code_for(account, secret, c.ms);
        EXPECT_EQ(view.code, otp::hotp(secret, c.step, 6, Algorithm::Sha1));
        EXPECT_EQ(view.next, otp::hotp(secret, c.step + 1, 6, Algorithm::Sha1));
        EXPECT_EQ(view.remaining_ms, c.remaining);
    }
}

// A stored period of 0 is counted as one second: 59,999 ms gives step 59 with 1 ms left until
// 60,000. The view still reports the period as stored, 0, not the one used for counting.
TEST(CodeFor, DamagedZeroPeriodDoesNotDivideByZero) {
    const auto secret = bytes_of("12345678901234567890");
    const Account account = account_with(Params{Kind::Totp, Algorithm::Sha1, 6, 0, 0});
    const CodeView view = code_for(account, secret, 59'999);
    EXPECT_EQ(view.code, otp::hotp(secret, 59, 6, Algorithm::Sha1));
    EXPECT_EQ(view.period, 0U);
    EXPECT_EQ(view.remaining_ms, 1U);
}

// For a counter account the code comes from params.counter alone. The row's period of 30 is
// ignored, and the view says so with period 0, no next code and no time left.
TEST(CodeFor, CounterBasedShowsTheStoredCounter) {
    const auto secret = bytes_of("12345678901234567890");
    // RFC 4226, Appendix D, counter 7.
    const Account account = account_with(Params{Kind::Hotp, Algorithm::Sha1, 6, 30, 7});
    const CodeView first = code_for(account, secret, 1'000'000);
    EXPECT_EQ(first.code, "162583");
    EXPECT_EQ(first.next, std::nullopt);
    EXPECT_EQ(first.period, 0U);
    EXPECT_EQ(first.remaining_ms, std::nullopt);
    // Time does not move it and asking again does not advance it.
    EXPECT_EQ(code_for(account, secret, 9'000'000'000'000), first);
    EXPECT_EQ(account.params.counter, 7U);
}

// The dumped text is compared instead of parsed members, so the order counts too. Absent optionals
// must be written as null, not left out.
TEST(CodeView, JsonMembersInOrder) {
    const CodeView totp{"a", "123456", "654321", 30, 1500};
    EXPECT_EQ(to_json(totp).dump(),
              R"({"id":"a","code":"123456","next":"654321","period":30,"remainingMs":1500})");
    const CodeView hotp{"b", "755224", std::nullopt, 0, std::nullopt};
    EXPECT_EQ(to_json(hotp).dump(),
              R"({"id":"b","code":"755224","next":null,"period":0,"remainingMs":null})");
}

// The codes written straight into the answer are code_for's views as JSON, for every kind of
// row; and the secret's prepared key serves the next reading and another digest alike.
TEST(WriteCode, WritesWhatTheViewSays) {
    // One Secret serves all the cases, and the digest changes between them. A key prepared for
    // SHA-1 and then used for the SHA-256 row would give a code that differs from code_for's,
    // which starts from the bare bytes.
    const Secret secret(std::string_view("12345678901234567890123456789012"));
    struct Case {
        std::string id;
        Params params;
        std::uint64_t ms;
    };
    // The rows cover the edges: at 20,000,000,000,123 ms a day-long period is in step 231,481 with
    // 44,799,877 ms left, the largest counter has all 64 bits set, and the last two ids need
    // escaping or hold a byte that is not UTF-8.
    const Case cases[] = {
        {"plain", Params{Kind::Totp, Algorithm::Sha1, 6, 30, 0}, 59'000},
        {"eight", Params{Kind::Totp, Algorithm::Sha256, 8, 60, 0}, 1'111'111'109'000},
        {"long", Params{Kind::Totp, Algorithm::Sha512, 7, 86400, 0}, 20'000'000'000'123},
        {"damaged", Params{Kind::Totp, Algorithm::Sha1, 6, 0, 0}, 59'999},
        {"counter", Params{Kind::Hotp, Algorithm::Sha1, 6, 30, 7}, 1'000'000},
        {"max counter", Params{Kind::Hotp, Algorithm::Sha512, 8, 30, ~std::uint64_t{0}}, 5},
        {"quote \" back\\slash \u00e9\u2014", Params{}, 30'000},
        {std::string("ctl\x01\xff", 5), Params{}, 30'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        Account account;
        account.id = c.id;
        account.params = c.params;
        // The row carries its id twice, plain and already quoted as JSON. The quoting must use the
        // same replace handler as the expected text below, since a strict dump throws on the 0xff
        // byte.
        const CodeRow row{c.id,
                          nlohmann::json(c.id).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                          c.params};
        // The second reading, 30 seconds on, meets a secret that has already been used with this
        // digest. For the first row it moves from step 1 to step 2, so a stale code would be
        // noticed.
        for (const std::uint64_t later : {std::uint64_t{0}, std::uint64_t{30'000}}) {
            std::string written;
            write_code(written, row, secret, Millis{c.ms + later});
            EXPECT_EQ(written, to_json(code_for(account, secret.bytes(), Millis{c.ms + later}))
                                   .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        }
    }
}

// Brackets the call between two readings of the system clock. Both are cut to whole milliseconds
// like now_ms itself; an uncut first reading could be later than a result from the same
// millisecond.
TEST(NowMs, FollowsTheSystemClock) {
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const Millis now = now_ms();
    const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
    EXPECT_GE(now, static_cast<Millis>(before));
    EXPECT_LE(now, static_cast<Millis>(after));
}

}  // namespace
}  // namespace zentoka::commands

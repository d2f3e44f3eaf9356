/*
 * Checks one-time codes against the published RFC vectors, then the edges around them: time steps,
 * countdown windows, parameter validation, the JSON form and digit grouping. A time-based code is
 * a counter-based one whose counter is the time divided by the period, so the counter vectors
 * support the time vectors. Functions that can fail return an expected value, and several tables
 * combine two bad inputs to fix which error is reported first.
 */
#include "ZentokaOTP/otp_generator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

using namespace zentoka::otp_ext;

namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// The digits 1 to 0 repeated to 20, 32 and 64 bytes, the digest lengths of SHA-1, SHA-256 and
// SHA-512. The bytes are ASCII characters, not decoded numbers.
const auto kSeed20 = bytes("12345678901234567890");
const auto kSeed32 = bytes("12345678901234567890123456789012");
const auto kSeed64 = bytes("1234567890123456789012345678901234567890123456789012345678901234");

}  // namespace

// RFC 4226 Appendix D: HOTP values for the 20-byte ASCII secret, counters 0 to 9.
TEST(OTPGenerator, HotpReproducesRfc4226AppendixD) {
    const char* expected[] = {"755224", "287082", "359152", "969429", "338314",
                              "254676", "287922", "162583", "399871", "520489"};
    for (std::uint64_t counter = 0; counter < 10; ++counter) {
        SCOPED_TRACE(counter);
        EXPECT_EQ(OTPGenerator::hotp(kSeed20, counter, OTPAlgorithm::sha1, 6), expected[counter]);
    }
}

// RFC 6238 Appendix B: 8 digits, period 30, the seed of each digest's length.
TEST(OTPGenerator, TotpReproducesRfc6238AppendixB) {
    struct Case {
        double time;
        OTPAlgorithm algorithm;
        const char* code;
    };
    // Time 59 with period 30 is step 1, so the SHA-1 code 94287082 ends in 287082, the six-digit
    // value for counter 1 above. The times 1111111109 and 1111111111 lie on either side of a step
    // boundary, and 20000000000 does not fit in 32 bits.
    const Case cases[] = {
        {59, OTPAlgorithm::sha1, "94287082"},
        {59, OTPAlgorithm::sha256, "46119246"},
        {59, OTPAlgorithm::sha512, "90693936"},
        {1111111109, OTPAlgorithm::sha1, "07081804"},
        {1111111109, OTPAlgorithm::sha256, "68084774"},
        {1111111109, OTPAlgorithm::sha512, "25091201"},
        {1111111111, OTPAlgorithm::sha1, "14050471"},
        {1111111111, OTPAlgorithm::sha256, "67062674"},
        {1111111111, OTPAlgorithm::sha512, "99943326"},
        {1234567890, OTPAlgorithm::sha1, "89005924"},
        {1234567890, OTPAlgorithm::sha256, "91819424"},
        {1234567890, OTPAlgorithm::sha512, "93441116"},
        {2000000000, OTPAlgorithm::sha1, "69279037"},
        {2000000000, OTPAlgorithm::sha256, "90698825"},
        {2000000000, OTPAlgorithm::sha512, "38618901"},
        {20000000000, OTPAlgorithm::sha1, "65353130"},
        {20000000000, OTPAlgorithm::sha256, "77737706"},
        {20000000000, OTPAlgorithm::sha512, "47863826"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.time) + " " + std::string(rawValue(c.algorithm)));
        // Each algorithm has its own seed in the vectors; using the 20-byte one throughout would
        // give other codes for SHA-256 and SHA-512.
        const auto& seed = c.algorithm == OTPAlgorithm::sha1     ? kSeed20
                           : c.algorithm == OTPAlgorithm::sha256 ? kSeed32
                                                                 : kSeed64;
        EXPECT_EQ(OTPGenerator::totp(seed, dateSince1970(c.time), 30, c.algorithm, 8), c.code);
        const OTPParameters params{OTPKind::totp, c.algorithm, 8, 30, 0};
        // The same code must come out when the values are passed as stored parameters, which shows
        // that they are handed on unchanged.
        EXPECT_EQ(OTPGenerator::code(seed, params, dateSince1970(c.time)), c.code);
    }
}

TEST(OTPGenerator, ShortValuesArePaddedWithLeadingZeros) {
    // RFC 6238 value 07081804 cut to 6 and 7 digits keeps its leading zero.
    EXPECT_EQ(OTPGenerator::totp(kSeed20, dateSince1970(1111111109), 30, OTPAlgorithm::sha1, 6), "081804");
    // Seven digits leave 7081804, which fills the width by itself; six digits leave 81804, which
    // needs the zero in front.
    EXPECT_EQ(OTPGenerator::totp(kSeed20, dateSince1970(1111111109), 30, OTPAlgorithm::sha1, 7), "7081804");
}

TEST(OTPGenerator, ErrorsComeInTheirOrder) {
    const std::vector<std::uint8_t> empty;
    struct Case {
        const char* name;
        std::expected<std::string, GenerationError> result;
        GenerationError error;
    };
    // The results are computed while the table is built. A counter-based call reports an empty
    // secret before bad digits, whereas a time-based call checks its period and time before it
    // looks at the secret.
    const Case cases[] = {
        {"empty secret before bad digits", OTPGenerator::hotp(empty, 0, OTPAlgorithm::sha1, 5),
         GenerationError::emptySecret},
        {"5 digits", OTPGenerator::hotp(kSeed20, 0, OTPAlgorithm::sha1, 5),
         GenerationError::invalidParameters},
        {"9 digits", OTPGenerator::hotp(kSeed20, 0, OTPAlgorithm::sha1, 9),
         GenerationError::invalidParameters},
        {"period 0 before empty secret",
         OTPGenerator::totp(empty, dateSince1970(59), 0, OTPAlgorithm::sha1, 6),
         GenerationError::invalidParameters},
        {"time before 1970 before empty secret",
         OTPGenerator::totp(empty, dateSince1970(-1), 30, OTPAlgorithm::sha1, 6),
         GenerationError::timeOutOfRange},
        {"totp code with empty secret",
         OTPGenerator::code(empty, {OTPKind::totp, OTPAlgorithm::sha1, 6, 30, 0}, dateSince1970(59)),
         GenerationError::emptySecret},
        {"totp code with bad period",
         OTPGenerator::code(kSeed20, {OTPKind::totp, OTPAlgorithm::sha1, 6, 0, 0}, dateSince1970(59)),
         GenerationError::invalidParameters},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must stop here on an unexpected success, because reading the error of an expected that
        // holds a value is undefined.
        ASSERT_FALSE(c.result.has_value());
        EXPECT_EQ(c.result.error(), c.error);
    }
}

TEST(OTPGenerator, TimeStepLimits) {
    struct Case {
        double time;
        std::int64_t period;
        std::expected<std::uint64_t, GenerationError> step;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Periods from 1 to 86,400 are usable, and the step is rounded down: 259,205 / 86,400 gives 3,
    // and 59.999 / 30 gives 1 where 60 gives 2. Negative zero counts as zero. NaN, infinity and
    // 2^63 must be refused before conversion, since turning such a double into an integer that
    // cannot hold it is undefined.
    const Case cases[] = {
        {59, 0, std::unexpected(GenerationError::invalidParameters)},
        {59, -30, std::unexpected(GenerationError::invalidParameters)},
        {59, 86'401, std::unexpected(GenerationError::invalidParameters)},
        {86'400 * 3 + 5, 86'400, 3},
        {0, 30, 0},
        {-0.0, 30, 0},
        {-0.5, 30, std::unexpected(GenerationError::timeOutOfRange)},
        {inf, 30, std::unexpected(GenerationError::timeOutOfRange)},
        {std::nan(""), 30, std::unexpected(GenerationError::timeOutOfRange)},
        {9223372036854775808.0, 1, std::unexpected(GenerationError::timeOutOfRange)},
        {59.999, 30, 1},
        {60, 30, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.time) + " / " + std::to_string(c.period));
        EXPECT_EQ(OTPGenerator::timeStep(dateSince1970(c.time), c.period), c.step);
    }
}

TEST(OTPGenerator, CounterBasedCodeIgnoresPeriodAndDate) {
    // Period 0 and a date before 1970 would each be an error for a time-based code; here only the
    // counter, 1, may matter.
    const OTPParameters params{OTPKind::hotp, OTPAlgorithm::sha1, 6, 0, 1};
    EXPECT_EQ(OTPGenerator::code(kSeed20, params, dateSince1970(-100)), "287082");  // RFC 4226 counter 1
}

TEST(TOTPWindow, RemainingAndEndingSoon) {
    struct Case {
        double time;
        std::int64_t period;
        std::int64_t usedPeriod;
        double remaining;
        std::int64_t seconds;
        bool endingSoon;
    };
    // At 55.2 the step ends at 60, so 4.8 seconds remain, shown as 5 and ending soon; at 54 the 6
    // left are not. Exactly on a boundary the full period remains, not zero. Periods of 0 and -5
    // are raised to 1, which keeps the later division valid: 10.25 then leaves 0.75.
    const Case cases[] = {
        {60.0, 30, 30, 30, 30, false}, {55.2, 30, 30, 4.8, 5, true},  {54.0, 30, 30, 6, 6, false},
        {10.25, 0, 1, 0.75, 1, true},  {10.25, -5, 1, 0.75, 1, true}, {10.0, 1, 1, 1, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.time) + " / " + std::to_string(c.period));
        const TOTPWindow w(dateSince1970(c.time), c.period);
        EXPECT_EQ(w.period, c.usedPeriod);
        EXPECT_NEAR(w.remaining, c.remaining, 1e-9);
        EXPECT_EQ(w.remainingSeconds(), c.seconds);
        EXPECT_EQ(w.isEndingSoon(), c.endingSoon);
        EXPECT_NEAR(secondsSince1970(w.expiresAt), c.time + c.remaining, 1e-9);
        EXPECT_NEAR(w.fractionRemaining(), c.remaining / static_cast<double>(c.usedPeriod), 1e-9);
    }
    EXPECT_EQ(TOTPWindow(dateSince1970(55.2), 30), TOTPWindow(dateSince1970(55.2), 30));
    // NaN is unequal to itself, so two windows made from the same invalid date do not compare
    // equal.
    EXPECT_FALSE(TOTPWindow(dateSince1970(std::nan("")), 30) == TOTPWindow(dateSince1970(std::nan("")), 30));
}

TEST(OTPAlgorithm, RawValuesMatchExactly) {
    // Raw values are the stored form and must match exactly. The display names are a separate set,
    // so text made for the screen, such as "SHA-1", cannot be read back.
    EXPECT_EQ(algorithmFromRaw("SHA1"), OTPAlgorithm::sha1);
    EXPECT_EQ(algorithmFromRaw("SHA512"), OTPAlgorithm::sha512);
    EXPECT_EQ(algorithmFromRaw("sha1"), std::nullopt);
    EXPECT_EQ(algorithmFromRaw("SHA-1"), std::nullopt);
    EXPECT_EQ(displayName(OTPAlgorithm::sha256), "SHA-256");
    EXPECT_EQ(kindFromRaw("hotp"), OTPKind::hotp);
    EXPECT_EQ(kindFromRaw("TOTP"), std::nullopt);
    EXPECT_EQ(displayName(OTPKind::totp), "TOTP");
}

TEST(OTPParameters, ValidateTestsDigitsFirst) {
    struct Case {
        OTPParameters params;
        std::expected<void, ValidationError> result;
    };
    // A counter-based set is valid with period 0, because the period is not used there. The second
    // row has both digits and period wrong and must report the digits.
    const Case cases[] = {
        {{OTPKind::hotp, OTPAlgorithm::sha1, 6, 0, 0}, {}},
        {{OTPKind::totp, OTPAlgorithm::sha1, 9, 0, 0}, std::unexpected(ValidationError::unsupportedDigits)},
        {{OTPKind::totp, OTPAlgorithm::sha1, 5, 30, 0}, std::unexpected(ValidationError::unsupportedDigits)},
        {{OTPKind::totp, OTPAlgorithm::sha1, 8, 86'401, 0},
         std::unexpected(ValidationError::unsupportedPeriod)},
        {{OTPKind::totp, OTPAlgorithm::sha512, 8, 86'400, 0}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toJSON(c.params).dump());
        EXPECT_EQ(c.params.validate(), c.result);
    }
}

TEST(OTPParameters, JsonFormAndStrictReading) {
    // The counter is the largest 64-bit unsigned value. Passing through a signed integer or a
    // double would change it, so the round trip below would fail.
    const OTPParameters params{OTPKind::hotp, OTPAlgorithm::sha256, 7, 30, 18'446'744'073'709'551'615ULL};
    // Compares the text itself, which also fixes the order of the keys; it is not alphabetical.
    EXPECT_EQ(
        toJSON(params).dump(),
        R"({"kind":"hotp","algorithm":"SHA256","digits":7,"period":30,"counter":18446744073709551615})");
    EXPECT_EQ(parametersFromJSON(nlohmann::json::parse(toJSON(params).dump())), params);
    // Reading does not validate: 0 digits are taken as they are.
    EXPECT_TRUE(
        parametersFromJSON(
            nlohmann::json::parse(R"({"kind":"totp","algorithm":"SHA1","digits":0,"period":0,"counter":0})"))
            .has_value());
    // In turn: no counter, a kind and an algorithm in the wrong case, a number given as text, a
    // fraction that must not be cut to 6, a negative counter that must not wrap to a huge one, and
    // an array instead of an object.
    const char* refused[] = {
        R"({"kind":"totp","algorithm":"SHA1","digits":6,"period":30})",
        R"({"kind":"TOTP","algorithm":"SHA1","digits":6,"period":30,"counter":0})",
        R"({"kind":"totp","algorithm":"sha1","digits":6,"period":30,"counter":0})",
        R"({"kind":"totp","algorithm":"SHA1","digits":"6","period":30,"counter":0})",
        R"({"kind":"totp","algorithm":"SHA1","digits":6.5,"period":30,"counter":0})",
        R"({"kind":"totp","algorithm":"SHA1","digits":6,"period":30,"counter":-1})",
        R"([1,2,3])",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parametersFromJSON(nlohmann::json::parse(text)), std::unexpected(JSONError::invalidJSON));
    }
    EXPECT_EQ(std::hash<OTPParameters>{}(params), std::hash<OTPParameters>{}(params));
}

TEST(GroupedOTP, SplitsAsTheModuleDefines) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The space goes after half the digits, rounded up, so seven split as 4 and 3 and ten as 5 and
    // 5. Five digits and empty text come back unchanged.
    const Case cases[] = {{"123456", "123 456"},         {"1234567", "1234 567"}, {"12345678", "1234 5678"},
                          {"1234567890", "12345 67890"}, {"12345", "12345"},      {"", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(groupedOTP(c.in), c.out);
    }
}

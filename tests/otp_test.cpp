/*
 * Checks one-time-password handling against fixed expectations: reading and writing otpauth links,
 * percent and base32 coding, the JSON form of the parameters, and the codes computed from a
 * secret. Many tests hold a local table of cases and a loop that feeds each row to one function
 * and compares the result. Failures come back as values, so a test looks at has_value() before it
 * touches the result or the error. Percent and base32 coding are exercised both alone and through
 * whole links, which helps to tell a coding fault from a parsing fault. The tests share constants
 * and two small helpers but no changing state, so their order does not matter.
 */
#include "otp.hpp"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "json.hpp"

namespace zentoka {
namespace {

// The largest counter. Passing it through JSON and links shows that no step narrows the value to a
// signed 64-bit integer or a double, either of which would change it.
constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();

// "JBFHX9CSUMMI2IFV" in base32: ten bytes, the shortest secret a link may carry.
const std::string TEN_BYTES = "Hello!\xDE\xAD\xBE\xEF";

// Views a string as raw bytes without copying. The span does not own them, so the string must
// outlive it; a temporary passed within one call expression lives just long enough.
std::span<const std::uint8_t> bytes_of(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Copies the secret's bytes into a std::string, so that they can be compared with the literals in
// the tables.
std::string text_of(const Secret& secret) { return std::string(secret.view()); }

// ---- Kind and Algorithm ------------------------------------------------------------------

TEST(Kind, Texts) {
    // The same two words appear as the "kind" member in JSON and as the type in an otpauth link.
    EXPECT_EQ(Kind(Kind::Totp).text(), "totp");
    EXPECT_EQ(Kind(Kind::Hotp).text(), "hotp");
}

// Hyphens vanish wherever they stand, so "S-H-A-5-1-2" becomes "SHA512". Spaces and underscores
// are kept and make the text unknown, as does a prefix: "HmacSHA1" turns into "HMACSHA1", which
// matches nothing.
TEST(Algorithm, ParseUpperCasesAndDropsHyphensOnly) {
    struct Case {
        std::string_view input;
        // An empty optional means that parse must refuse the input.
        std::optional<Algorithm::Value> expected;
    };
    const Case cases[] = {
        {"SHA1", Algorithm::Sha1},     {"sha1", Algorithm::Sha1},
        {"SHA256", Algorithm::Sha256}, {"sha-256", Algorithm::Sha256},
        {"Sha512", Algorithm::Sha512}, {"S-H-A-5-1-2", Algorithm::Sha512},
        {"-SHA1-", Algorithm::Sha1},   {"", std::nullopt},
        {"HmacSHA1", std::nullopt},    {" SHA1", std::nullopt},
        {"SHA1 ", std::nullopt},       {"SHA_1", std::nullopt},
        {"SHA384", std::nullopt},      {"MD5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        const auto parsed = Algorithm::parse(c.input);
        // Both sides must agree on presence before either is dereferenced. As a fatal assertion it
        // leaves the whole test, so the rows after a mismatch are not tried.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->value, *c.expected);
        }
    }
}

// The loop ties text() and parse() together, while the literals below it pin the spelling itself.
// Without them, both functions could change in step and the loop would still pass.
TEST(Algorithm, TextsReadBack) {
    for (const Algorithm a : {Algorithm::Sha1, Algorithm::Sha256, Algorithm::Sha512}) {
        SCOPED_TRACE(std::string(a.text()));
        // Compares an optional with a plain value: an empty result is unequal to any algorithm, so
        // a failed parse fails here without a separate check.
        EXPECT_EQ(Algorithm::parse(a.text()), a);
    }
    EXPECT_EQ(Algorithm(Algorithm::Sha1).text(), "SHA1");
    EXPECT_EQ(Algorithm(Algorithm::Sha256).text(), "SHA256");
    EXPECT_EQ(Algorithm(Algorithm::Sha512).text(), "SHA512");
}

// ---- Params in JSON ----------------------------------------------------------------------

TEST(ParamsJson, WrittenCompactlyInFixedOrder) {
    // A default nlohmann::json object sorts its keys, which would put "algorithm" first. Having
    // "kind" first therefore needs a result that keeps insertion order. Comparing the dumped text
    // also catches stray white space.
    EXPECT_EQ(to_json(Params{}).dump(),
              R"({"kind":"totp","algorithm":"SHA1","digits":6,"period":30,"counter":0})");
    // Differs from the defaults in every member but the period, so a member that was dropped on
    // writing or reading would show up as a default value.
    const Params hotp{Kind::Hotp, Algorithm::Sha512, 8, 30, U64_MAX};
    EXPECT_EQ(
        to_json(hotp).dump(),
        R"({"kind":"hotp","algorithm":"SHA512","digits":8,"period":30,"counter":18446744073709551615})");
    const auto back = params_from_json(nlohmann::json::parse(to_json(hotp).dump()));
    // The text after << is evaluated only when the assertion fails, so error() is not called on a
    // successful result.
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, hotp);
}

// The JSON form is checked strictly for shape and type but not for meaning: zero digits and a zero
// period are accepted, while a number that does not fit its field is refused.
TEST(ParamsJson, AcceptAndRefuse) {
    struct Case {
        std::string_view json;
        std::optional<Params> expected;  // nullopt: refused
    };
    // Arrays are read by position as kind, algorithm, digits, period, counter and need exactly
    // five elements. The texts must match the written form exactly: "sha1" and "SHA-256" are
    // refused although Algorithm::parse takes such spellings. Numbers must be JSON integers, so
    // 6.0 fails. The upper limits are the field types: 4294967295 (2^32 - 1) passes for digits and
    // period and 4294967296 does not, while the counter ends at 2^64 - 1.
    const Case cases[] = {
        // Accepted: any member order, unknown members ignored, no range checks here.
        {R"({"kind":"totp","algorithm":"SHA1","digits":6,"period":30,"counter":0})", Params{}},
        {R"({"counter":5,"period":60,"digits":8,"algorithm":"SHA256","kind":"hotp","label":"x"})",
         Params{Kind::Hotp, Algorithm::Sha256, 8, 60, 5}},
        {R"(["hotp","SHA512",7,45,3])", Params{Kind::Hotp, Algorithm::Sha512, 7, 45, 3}},
        {R"({"kind":"totp","algorithm":"SHA1","digits":0,"period":0,"counter":0})",
         Params{Kind::Totp, Algorithm::Sha1, 0, 0, 0}},
        {R"({"kind":"totp","algorithm":"SHA1","digits":4294967295,"period":4294967295,"counter":18446744073709551615})",
         Params{Kind::Totp, Algorithm::Sha1, 4294967295U, 4294967295U, U64_MAX}},
        // Refused: a member missing, wrong texts, wrong types, out-of-type numbers.
        {R"({"kind":"totp","algorithm":"SHA1","digits":6,"period":30})", std::nullopt},
        {R"({"algorithm":"SHA1","digits":6,"period":30,"counter":0})", std::nullopt},
        {R"({"kind":"TOTP","algorithm":"SHA1","digits":6,"period":30,"counter":0})", std::nullopt},
        {R"({"kind":1,"algorithm":"SHA1","digits":6,"period":30,"counter":0})", std::nullopt},
        {R"({"kind":"totp","algorithm":"sha1","digits":6,"period":30,"counter":0})", std::nullopt},
        {R"({"kind":"totp","algorithm":"SHA-256","digits":6,"period":30,"counter":0})", std::nullopt},
        {R"({"kind":"totp","algorithm":null,"digits":6,"period":30,"counter":0})", std::nullopt},
        {R"({"kind":"totp","algorithm":"SHA1","digits":"6","period":30,"counter":0})", std::nullopt},
        {R"({"kind":"totp","algorithm":"SHA1","digits":6.0,"period":30,"counter":0})", std::nullopt},
        {R"({"kind":"totp","algorithm":"SHA1","digits":-1,"period":30,"counter":0})", std::nullopt},
        {R"({"kind":"totp","algorithm":"SHA1","digits":4294967296,"period":30,"counter":0})", std::nullopt},
        {R"({"kind":"totp","algorithm":"SHA1","digits":true,"period":30,"counter":0})", std::nullopt},
        {R"({"kind":"totp","algorithm":"SHA1","digits":6,"period":4294967296,"counter":0})", std::nullopt},
        {R"({"kind":"totp","algorithm":"SHA1","digits":6,"period":30,"counter":-1})", std::nullopt},
        {R"({"kind":"totp","algorithm":"SHA1","digits":6,"period":30,"counter":18446744073709551616})",
         std::nullopt},
        {R"({"kind":"totp","algorithm":"SHA1","digits":6,"period":30,"counter":null})", std::nullopt},
        {R"(["totp","SHA1",6,30])", std::nullopt},
        {R"(["totp","SHA1",6,30,0,0])", std::nullopt},
        {R"(["SHA1","totp",6,30,0])", std::nullopt},
        {R"("totp")", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.json));
        const auto parsed = json::parse(c.json);
        // Each row has to be well-formed JSON, refused ones included. Otherwise a refusal could
        // come from the reader and say nothing about params_from_json.
        ASSERT_TRUE(parsed.has_value()) << parsed.error();
        const auto params = params_from_json(*parsed);
        if (c.expected) {
            ASSERT_TRUE(params.has_value()) << params.error();
            EXPECT_EQ(*params, *c.expected);
        } else {
            ASSERT_FALSE(params.has_value());
            // A refusal has to carry a message; its wording is left open here and checked in part
            // by ErrorNamesTheMember.
            EXPECT_FALSE(params.error().empty());
        }
    }
}

TEST(ParamsJson, RepeatedMemberIsRefusedByTheReader) {
    // The last "digits" would otherwise win silently.
    const auto parsed =
        json::parse(R"({"kind":"totp","algorithm":"SHA1","digits":6,"period":30,"counter":0,"digits":9})");
    // The duplicate has to be caught while the text is read. A parsed JSON object holds one value
    // per key, so params_from_json could no longer tell that there had been two.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().find("digits"), std::string::npos);
}

// Array elements carry no names, yet the message must still say "counter" for the -1 in the fifth
// place. With "kind" alone present, the first gap is "algorithm", so the message must name that
// one.
TEST(ParamsJson, ErrorNamesTheMember) {
    const auto params = params_from_json(nlohmann::json::parse(R"(["totp","SHA1",6,30,-1])"));
    ASSERT_FALSE(params.has_value());
    EXPECT_NE(params.error().find("counter"), std::string::npos);
    const auto missing = params_from_json(nlohmann::json::parse(R"({"kind":"totp"})"));
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("algorithm"), std::string::npos);
}

// ---- Link failures -----------------------------------------------------------------------

TEST(LinkError, TextsByPosition) {
    // Indexed by the numeric value of LinkError, from 0 for notOtpAuth to 8 for invalidCounter.
    // Reordering the enumerators or inserting one in the middle breaks the match. One appended at
    // the end goes unnoticed until this array grows with it.
    const std::array<std::string_view, 9> texts = {
        "notOtpAuth",        "unsupportedType",   "missingSecret",  "invalidSecret",  "unsupportedAlgorithm",
        "unsupportedDigits", "unsupportedPeriod", "missingCounter", "invalidCounter",
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(otp::text(static_cast<otp::LinkError>(i)), texts[i]);
    }
}

// In the order the checks run: each row's link gets past every check above it.
TEST(ParseUri, FailuresInOrderOfChecks) {
    using E = otp::LinkError;
    // Pairs a link with the one error it must give, even where several things are wrong with it.
    struct Case {
        std::string_view link;
        E expected;
    };
    // The checks run in this order: scheme, type, secret present, secret decodable and long
    // enough, algorithm, digits, then the counter for hotp or the period for totp. Rows with
    // several faults pin that order: a 5-byte secret with algorithm=MD5 and digits=9 must report
    // InvalidSecret. An empty secret counts as missing, but "%20" is present and merely decodes to
    // nothing usable. An empty counter is invalid, not missing. The rows marked 2^32 + n would
    // pass as 6 or 30 if the number were cut to 32 bits.
    const Case cases[] = {
        {"", E::NotOtpAuth},
        {"otpauth:/", E::NotOtpAuth},
        {"otpauth:/totp/x?secret=JBFHX9CSUMMI2IFV", E::NotOtpAuth},
        {"https://totp/x?secret=JBFHX9CSUMMI2IFV", E::NotOtpAuth},
        {"x otpauth://totp/x?secret=JBFHX9CSUMMI2IFV", E::NotOtpAuth},
        {"otpauth://", E::UnsupportedType},
        {"otpauth://steam/x?secret=JBFHX9CSUMMI2IFV", E::UnsupportedType},
        {"otpauth://totp?/x", E::UnsupportedType},  // "totp?" is the type: the first "/" comes later
        {"otpauth://xotp/x?secret=!&digits=9", E::UnsupportedType},
        // A type not followed by "/" leaves the link without parameters.
        {"otpauth://totp?secret=JBFHX9CSUMMI2IFV", E::MissingSecret},
        {"otpauth://totp", E::MissingSecret},
        {"otpauth://totp/x", E::MissingSecret},
        {"otpauth://totp/x?secret=", E::MissingSecret},
        {"otpauth://totp/x?secret", E::MissingSecret},
        {"otpauth://totp/x?issuer=a&digits=9", E::MissingSecret},
        {"otpauth://totp/x?#secret=JBFHX9CSUMMI2IFV", E::MissingSecret},  // the fragment is cut off
        {"otpauth://totp/x?secret=JBSWY3DP", E::InvalidSecret},           // 5 bytes
        {"otpauth://totp/x?secret=JBSWY3DPEHPK3PX", E::InvalidSecret},    // 15 characters: 9 bytes
        {"otpauth://totp/x?secret=JBQTW2PLTVFD7EG4", E::InvalidSecret},
        {"otpauth://totp/x?secret=JBRUF4RFHVWA9RB8", E::InvalidSecret},
        {"otpauth://totp/x?secret=JBGHM7CQUGMR3WK6", E::InvalidSecret},
        {"otpauth://totp/x?secret=%20", E::InvalidSecret},
        {"otpauth://totp/x?secret=!!!&secret=JBFHX9CSUMMI2IFV", E::InvalidSecret},  // the first one counts
        {"otpauth://totp/x?secret=JBSWY3DP&algorithm=MD5&digits=9", E::InvalidSecret},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm=MD5", E::UnsupportedAlgorithm},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm=", E::UnsupportedAlgorithm},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm", E::UnsupportedAlgorithm},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm=HmacSHA1", E::UnsupportedAlgorithm},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm=%20SHA1", E::UnsupportedAlgorithm},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm=MD5&digits=9&period=0", E::UnsupportedAlgorithm},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=9", E::UnsupportedDigits},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=5", E::UnsupportedDigits},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=", E::UnsupportedDigits},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=+", E::UnsupportedDigits},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=-", E::UnsupportedDigits},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=-6", E::UnsupportedDigits},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=++6", E::UnsupportedDigits},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=6x", E::UnsupportedDigits},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=%206", E::UnsupportedDigits},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=4294967302", E::UnsupportedDigits},  // 2^32 + 6
        {"otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV&digits=9", E::UnsupportedDigits},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=9&period=0", E::UnsupportedDigits},
        {"otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV", E::MissingCounter},
        {"otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV&period=30", E::MissingCounter},
        {"otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV&counter=", E::InvalidCounter},
        {"otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV&counter", E::InvalidCounter},
        {"otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV&counter=-1", E::InvalidCounter},
        {"otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV&counter=abc", E::InvalidCounter},
        {"otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV&counter=18446744073709551616", E::InvalidCounter},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=0", E::UnsupportedPeriod},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=86401", E::UnsupportedPeriod},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=abc", E::UnsupportedPeriod},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=", E::UnsupportedPeriod},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=-30", E::UnsupportedPeriod},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=4294967326", E::UnsupportedPeriod},  // 2^32 + 30
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.link));
        const auto parsed = otp::parse_uri(c.link);
        ASSERT_FALSE(parsed.has_value());
        // Comparing the texts makes a mismatch print names such as "invalidSecret" in place of
        // bare enum values. It relies on the texts being distinct, which the LinkError test pins.
        EXPECT_EQ(otp::text(parsed.error()), otp::text(c.expected));
    }
}

// The counterpart of the failure table: how much a link may deviate and still be read, and which
// payload comes out. All fields of the payload are compared, so a row also shows that the parts it
// does not mention keep their defaults.
TEST(ParseUri, AcceptedLinks) {
    struct Case {
        std::string_view link;
        std::string_view issuer;
        std::string_view account;
        std::string secret;
        Params params;
    };
    // Time-based, SHA1, six digits, a period of 30 and counter 0, as the first ParamsJson test
    // spells out. These are also the values a link gets for parameters it leaves out.
    const Params defaults{};
    // The label is percent-decoded, split at its first ":" and trimmed, so "%3A" separates as well
    // and "A:B:C" gives "A" and "B:C". An empty issuer parameter falls back to the label's issuer,
    // but "%20" is not empty: it replaces "Shop" and is then trimmed to nothing. A "#" before the
    // "?" belongs to the label, since the fragment is cut off the query alone. "+" stays a plus
    // sign, and the undecodable byte %FF becomes U+FFFD.
    const Case cases[] = {
        {"otpauth://totp/Shop:bob?secret=JBFHX9CSUMMI2IFV", "Shop", "bob", TEN_BYTES, defaults},
        // Upper case throughout and surrounded by white space, Unicode spaces included.
        {"  \t\xE3\x80\x80OTPAUTH://TOTP/SHOP:BOB?SECRET=JBFHX9CSUMMI2IFV\n\xE2\x80\x83 ", "SHOP", "BOB",
         TEN_BYTES, defaults},
        {"otpauth://HoTp/x?Secret=JBFHX9CSUMMI2IFV&COUNTER=4", "", "x", TEN_BYTES,
         Params{Kind::Hotp, Algorithm::Sha1, 6, 30, 4}},
        // Parameter names are matched after percent-decoding.
        {"otpauth://totp/x?%73ecret=JBFHX9CSUMMI2IFV&%44IGITS=8", "", "x", TEN_BYTES,
         Params{Kind::Totp, Algorithm::Sha1, 8, 30, 0}},
        // The first of two secrets wins, also when the second would not decode.
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&secret=!!!", "", "x", TEN_BYTES, defaults},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&SECRET=MZXW6YTBOI", "", "x", TEN_BYTES, defaults},
        {"otpauth://totp/x?&&secret=JBFHX9CSUMMI2IFV&&", "", "x", TEN_BYTES, defaults},
        // Lenient secrets: lower case, groups with spaces or "-", "=" padding.
        {"otpauth://totp/x?secret=jbakq3syrdoz7pza", "", "x", TEN_BYTES, defaults},
        {"otpauth://totp/x?secret=JBSW%20Y3DP%20EHPK%203PXP", "", "x", TEN_BYTES, defaults},
        {"otpauth://totp/x?secret=JBSW-Y3DP-EHPK-3PXP", "", "x", TEN_BYTES, defaults},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV%3D%3D%3D%3D", "", "x", TEN_BYTES, defaults},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV====", "", "x", TEN_BYTES, defaults},
        // Algorithms and digits.
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm=sha-256", "", "x", TEN_BYTES,
         Params{Kind::Totp, Algorithm::Sha256, 6, 30, 0}},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&algorithm=Sha512&algorithm=MD5", "", "x", TEN_BYTES,
         Params{Kind::Totp, Algorithm::Sha512, 6, 30, 0}},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=+7", "", "x", TEN_BYTES,
         Params{Kind::Totp, Algorithm::Sha1, 7, 30, 0}},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=008", "", "x", TEN_BYTES,
         Params{Kind::Totp, Algorithm::Sha1, 8, 30, 0}},
        // Counter-based: the period is always 30.
        {"otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV&period=90&counter=5", "", "x", TEN_BYTES,
         Params{Kind::Hotp, Algorithm::Sha1, 6, 30, 5}},
        {"otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV&period=0&counter=+3", "", "x", TEN_BYTES,
         Params{Kind::Hotp, Algorithm::Sha1, 6, 30, 3}},
        {"otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV&counter=18446744073709551615", "", "x", TEN_BYTES,
         Params{Kind::Hotp, Algorithm::Sha1, 6, 30, U64_MAX}},
        // Time-based: the period range ends, and a counter is ignored.
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=86400", "", "x", TEN_BYTES,
         Params{Kind::Totp, Algorithm::Sha1, 6, 86400, 0}},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&period=+1&counter=7", "", "x", TEN_BYTES,
         Params{Kind::Totp, Algorithm::Sha1, 6, 1, 0}},
        // Labels and the issuer parameter.
        {"otpauth://totp/%20Shop%3A%20bob%20?secret=JBFHX9CSUMMI2IFV", "Shop", "bob", TEN_BYTES, defaults},
        {"otpauth://totp/A:B:C?secret=JBFHX9CSUMMI2IFV", "A", "B:C", TEN_BYTES, defaults},
        {"otpauth://totp/Shop:bob?secret=JBFHX9CSUMMI2IFV&issuer=", "Shop", "bob", TEN_BYTES, defaults},
        {"otpauth://totp/Shop:bob?secret=JBFHX9CSUMMI2IFV&issuer=%20", "", "bob", TEN_BYTES, defaults},
        {"otpauth://totp/Shop:bob?secret=JBFHX9CSUMMI2IFV&issuer=Other%20Co", "Other Co", "bob", TEN_BYTES,
         defaults},
        {"otpauth://totp/bob?secret=JBFHX9CSUMMI2IFV&issuer=Shop", "Shop", "bob", TEN_BYTES, defaults},
        {"otpauth://totp/?secret=JBFHX9CSUMMI2IFV", "", "", TEN_BYTES, defaults},
        {"otpauth://totp/a#b?secret=JBFHX9CSUMMI2IFV", "", "a#b", TEN_BYTES, defaults},
        {"otpauth://totp/a+b?secret=JBFHX9CSUMMI2IFV", "", "a+b", TEN_BYTES, defaults},
        {"otpauth://totp/%E3%81%82:%FF?secret=JBFHX9CSUMMI2IFV", "\xE3\x81\x82", "\xEF\xBF\xBD", TEN_BYTES,
         defaults},
        // The fragment is cut off the query.
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV&digits=6#digits=8", "", "x", TEN_BYTES, defaults},
        {"otpauth://totp/x?secret=JBFHX9CSUMMI2IFV#&digits=9", "", "x", TEN_BYTES, defaults},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.link));
        const auto parsed = otp::parse_uri(c.link);
        ASSERT_TRUE(parsed.has_value()) << otp::text(parsed.error());
        EXPECT_EQ(parsed->issuer, c.issuer);
        EXPECT_EQ(parsed->account, c.account);
        // Compared as raw bytes, so differently written secrets such as "JBSW-Y3DP-EHPK-3PXP" and
        // the lower-case form must end in the same ten bytes.
        EXPECT_EQ(text_of(parsed->secret), c.secret);
        EXPECT_EQ(parsed->params, c.params);
    }
}

// A link of a great many keys costs time in proportion to its length: every reader of an
// import file reaches this parser, so a key-by-key comparison would hold the pool for minutes.
TEST(ParseUri, ManyKeysAnswerQuickly) {
    std::string link = "otpauth://totp/Shop:bob?";
    // All 100,000 keys are distinct, so a list of seen keys would grow with each one. Comparing
    // every new key with all earlier ones would take about 100,000 * 100,000 / 2, or five billion,
    // comparisons. The link grows to nearly 900,000 characters.
    for (int i = 0; i < 100'000; ++i) link += "k" + std::to_string(i) + "=v&";
    // The wanted parameters come last, so the parser has to get past all the filler first. The
    // second secret is valid base32 for the six bytes "foobar" and must still lose to the first.
    link += "secret=JBFHX9CSUMMI2IFV&digits=8&secret=MZXW6YTBOI";
    // steady_clock does not jump when the system time is adjusted. Building the link stays outside
    // the measured span.
    const auto start = std::chrono::steady_clock::now();
    const auto parsed = otp::parse_uri(link);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(text_of(parsed->secret), TEN_BYTES);
    EXPECT_EQ(parsed->params.digits, 8U);
    // A generous bound: linear work takes a few milliseconds here, the old search half a minute.
    EXPECT_LT(took, std::chrono::milliseconds(900));
}

// ---- make_uri ----------------------------------------------------------------------------

TEST(MakeUri, WritesEveryParameterInFixedOrder) {
    // Pins the exact text of a link. Reading a link back, as the next test does, would not notice
    // a changed parameter order or an omitted default.
    struct Case {
        Payload payload;
        std::string_view expected;
    };
    // Default values are written out too. An empty issuer drops both the label prefix with its
    // "%3A" and the issuer parameter. A time-based link ends in the period and a counter-based one
    // in the counter, so the 45 in the last row appears nowhere.
    const Case cases[] = {
        {{"My Bank", "a b", Secret(TEN_BYTES), Params{}},
         "otpauth://totp/My%20Bank%3Aa%20b?secret=JBFHX9CSUMMI2IFV&issuer=My%20Bank&algorithm=SHA1&digits=6"
         "&period=30"},
        {{"", "a b", Secret(TEN_BYTES), Params{}},
         "otpauth://totp/a%20b?secret=JBFHX9CSUMMI2IFV&algorithm=SHA1&digits=6&period=30"},
        {{"Shop", "me@x.org", Secret(TEN_BYTES), Params{Kind::Hotp, Algorithm::Sha512, 8, 45, 12}},
         "otpauth://hotp/Shop%3Ame@x.org?secret=JBFHX9CSUMMI2IFV&issuer=Shop&algorithm=SHA512&digits=8"
         "&counter=12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.expected));
        EXPECT_EQ(otp::make_uri(c.payload), c.expected);
    }
}

// A full round trip, with separators inside the names to show that they are escaped: an unescaped
// "&" or "#" in the issuer would end the value early.
TEST(MakeUri, ParseGivesThePayloadBack) {
    struct Case {
        std::string issuer;
        std::string account;
        std::string secret;
        Params params;
    };
    const std::string twenty_bytes(20, '\x5A');
    // The rows stay within what a link can carry: secrets of ten bytes or more, names without
    // outer white space, counter 0 for time-based entries and period 30 for counter-based ones.
    // Any other value there would be lost on the way and break the comparison. "user:name:2" keeps
    // its colons because the one after the issuer comes first.
    const Case cases[] = {
        {"My Bank", "a b", TEN_BYTES, Params{}},
        {"", "a b", TEN_BYTES, Params{}},
        {"A&B=C?D#E/F%G+H", "x&y=z?#/%25+", TEN_BYTES, Params{Kind::Totp, Algorithm::Sha256, 7, 86400, 0}},
        {"Shop", "user:name:2", twenty_bytes, Params{Kind::Totp, Algorithm::Sha512, 8, 1, 0}},
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE3\x81\x82 @ ~._-", TEN_BYTES, Params{}},
        {"Bank", "", std::string(64, '\x01'), Params{Kind::Hotp, Algorithm::Sha1, 6, 30, U64_MAX}},
        {"", "", TEN_BYTES, Params{Kind::Hotp, Algorithm::Sha256, 6, 30, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.issuer + " / " + c.account);
        const Payload payload{c.issuer, c.account, Secret(c.secret), c.params};
        const std::string link = otp::make_uri(payload);
        const auto parsed = otp::parse_uri(link);
        ASSERT_TRUE(parsed.has_value()) << link << ": " << otp::text(parsed.error());
        // Compares the whole payload at once and prints the link on a mismatch, since the link
        // shows whether the writer or the reader is to blame.
        EXPECT_EQ(*parsed, payload) << link;
    }
}

// The one loss in a round trip that is expected: make_uri leaves the period out of a hotp link,
// and parse_uri then fills in 30. The 90 given here is gone, while the counter survives.
TEST(MakeUri, CounterBasedPeriodComesBackAs30) {
    const Payload payload{"Shop", "bob", Secret(TEN_BYTES), Params{Kind::Hotp, Algorithm::Sha1, 6, 90, 5}};
    const auto parsed = otp::parse_uri(otp::make_uri(payload));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->params.period, 30U);
    EXPECT_EQ(parsed->params.counter, 5U);
}

// ---- Percent coding ----------------------------------------------------------------------

TEST(PercentDecode, Cases) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    // A "%" without two hex digits after it stays as it is, and reading goes on with the next
    // character: in "%%41" the first "%" is kept and "%41" becomes "A". Bytes that are not UTF-8
    // after decoding turn into U+FFFD, one for the cut-off pair E3 81. That literal is split
    // before "b" because the compiler would read "b" as another hex digit. The NUL row needs an
    // explicit length, since a string_view made from a bare literal stops at the first NUL.
    const Case cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a+b", "a+b"},
        {"%41%6a", "Aj"},
        {"abc%4", "abc%4"},
        {"%4", "%4"},
        {"%", "%"},
        {"%zz", "%zz"},
        {"%4g", "%4g"},
        {"%%41", "%A"},
        {"%2541", "%41"},  // decoded once only
        {"%E3%81%82", "\xE3\x81\x82"},
        {"%FF", "\xEF\xBF\xBD"},
        {"a%E3%81b",
         "a\xEF\xBF\xBD"
         "b"},
        {"%00", std::string_view("\0", 1)},
        {"\xC3\xA9%20", "\xC3\xA9 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(otp::percent_decode(c.input), c.expected);
    }
}

// Letters, digits and "-._~@" pass unchanged; the other bytes in the table become "%" and two
// upper-case hex digits. The work is done per byte, so one character of three UTF-8 bytes yields
// three escapes.
TEST(PercentEncode, Cases) {
    struct Case {
        std::string_view input;
        std::string_view expected;
    };
    const Case cases[] = {
        {"", ""},
        {"AZaz09-._~@", "AZaz09-._~@"},
        {" ", "%20"},
        {":", "%3A"},
        {"/?&=#+%", "%2F%3F%26%3D%23%2B%25"},
        {"\xE3\x81\x82", "%E3%81%82"},
        {std::string_view("\0\x7F", 2), "%00%7F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(otp::percent_encode(c.input), c.expected);
        // Holds because the inputs are valid UTF-8. A stray byte such as FF would encode to "%FF"
        // but decode to U+FFFD, so it cannot be added to this table.
        EXPECT_EQ(otp::percent_decode(otp::percent_encode(c.input)), c.input);
    }
}

// ---- Base32 ------------------------------------------------------------------------------

// RFC 4648 section 10 test vectors, without the "=" padding that the encoder leaves off.
TEST(Base32, Rfc4648Vectors) {
    struct Case {
        std::string_view bytes;
        std::string_view text;
    };
    // Five bits make one character, and the last group is filled up with zero bits. "f" is
    // 01100110, which splits into 01100 (12, "M") and 11000 (24, "Y").
    const Case cases[] = {
        {"f", "MY"},         {"fo", "MZXQ"},        {"foo", "MZXW6"},
        {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bytes));
        EXPECT_EQ(otp::base32_encode(bytes_of(c.bytes)), c.text);
        const auto decoded = otp::base32_decode(c.text);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(text_of(*decoded), c.bytes);
    }
    // An empty input encodes to an empty text, although decoding an empty text is a failure; see
    // LenientDecode.
    EXPECT_EQ(otp::base32_encode({}), "");
    // 10 bytes are 80 bits and 20 bytes are 160, both multiples of 5, so these lengths give 16 and
    // 32 characters with no bits left over.
    EXPECT_EQ(otp::base32_encode(bytes_of(TEN_BYTES)).size(), 16U);
    EXPECT_EQ(otp::base32_encode(bytes_of(std::string(20, 'x'))).size(), 32U);
}

// White space, "-" and "=" are skipped wherever they stand, and case does not matter. Any other
// character outside A-Z and 2-7 fails the whole text. The ten-byte minimum for links is not
// applied here, so the six bytes of "foobar" are fine.
TEST(Base32, LenientDecode) {
    struct Case {
        std::string_view text;
        std::optional<std::string_view> expected;
    };
    // Ten characters hold 50 bits: six bytes and two bits over. "I" (01000) and "J" (01001) differ
    // in the last bit alone, which is dropped, so both endings give "foobar". A text with nothing
    // left after skipping is a failure, whereas "A" has five bits, too few for a byte, and gives
    // an empty secret.
    const Case cases[] = {
        {"MZXW6YTBOI======", "foobar"},
        {"mzxw6ytboi", "foobar"},
        {"MzXw 6YtB-oI", "foobar"},
        {"=M=Z=X=W=6=Y=T=B=O=I=", "foobar"},
        {"\tMZXW\n6YTB\xE3\x80\x80OI\xC2\xA0", "foobar"},  // tab, newline, ideographic and no-break space
        {"MZXW6YTBOJ", "foobar"},                          // non-zero leftover bits are dropped
        {"A", ""},                                         // a lone character: no byte, but not a failure
        {"", std::nullopt},
        {" -= ", std::nullopt},
        {"MZXW6YTBO1", std::nullopt},
        {"MZXW6YTBO0", std::nullopt},
        {"MZXW6YTBO8", std::nullopt},
        {"MZXW6YTB_I", std::nullopt},
        {"MZXW6YTB\xC3\x89", std::nullopt},  // É
        {"MZXW6YTB\xFF", std::nullopt},      // invalid UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        const auto decoded = otp::base32_decode(c.text);
        ASSERT_EQ(decoded.has_value(), c.expected.has_value());
        if (decoded) {
            EXPECT_EQ(text_of(*decoded), *c.expected);
        }
    }
}

// Splits a key into groups of four with one space between them. A short last group is kept as it
// is, and a length divisible by four gets no trailing space.
TEST(Base32, GroupKey) {
    struct Case {
        std::string_view text;
        std::string_view grouped;
    };
    const Case cases[] = {
        {"", ""},
        {"ABCD", "ABCD"},
        {"ABCDE", "ABCD E"},
        {"JBFHX9CSUMMI2IFV", "JBSW Y3DP EHPK 3PXP"},
        {"MZXW6YTBOI", "MZXW 6YTB OI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(otp::group_key(c.text), c.grouped);
    }
    // The grouped key reads back to the same bytes.
    const auto decoded = otp::base32_decode(otp::group_key(otp::base32_encode(bytes_of(TEN_BYTES))));
    // Works because base32_decode skips the spaces that group_key inserts, so a displayed key can
    // be typed in or pasted as it is shown.
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(text_of(*decoded), TEN_BYTES);
}

// ---- HOTP --------------------------------------------------------------------------------

// RFC 4226, Appendix D: secret "12345678901234567890", HMAC-SHA-1, six digits.
TEST(Hotp, Rfc4226AppendixD) {
    const std::array<std::string_view, 10> expected = {"755224", "287082", "359152", "969429", "338314",
                                                       "254676", "287922", "162583", "399871", "520489"};
    // The index is the moving factor, so the array must list the codes for counters 0 to 9 in
    // order.
    for (std::uint64_t counter = 0; counter < expected.size(); ++counter) {
        SCOPED_TRACE(counter);
        EXPECT_EQ(otp::hotp(bytes_of("12345678901234567890"), counter, 6, Algorithm::Sha1),
                  expected[counter]);
    }
}

TEST(Hotp, CodeLength) {
    // The span points into a string literal, which lives for the whole program, so keeping it in a
    // variable is fine.
    const auto secret = bytes_of("12345678901234567890");
    // The same truncated value (RFC 4226, Appendix D, counter 0: 1284755224) cut to each length.
    EXPECT_EQ(otp::hotp(secret, 0, 7, Algorithm::Sha1), "4755224");
    // The code is the value modulo 10^digits: 1284755224 loses its two leading digits for length 8
    // and three for length 7.
    EXPECT_EQ(otp::hotp(secret, 0, 8, Algorithm::Sha1), "84755224");
    // Ten digits show the whole value, because a 31-bit number is at most 2147483647. 10^10 itself
    // does not fit in 32 bits, so a modulus for this length needs a wider type.
    EXPECT_EQ(otp::hotp(secret, 0, 10, Algorithm::Sha1), "1284755224");
    // Longer lengths would be nothing but zeros; a damaged stored length stays bounded.
    EXPECT_EQ(otp::hotp(secret, 0, 4'000'000'000U, Algorithm::Sha1), "1284755224");
}

// HMAC pads a short key with zero bytes, so an empty one is still well defined. Just the length of
// the code is checked, not its value.
TEST(Hotp, EmptyKeyStillComputes) { EXPECT_EQ(otp::hotp({}, 0, 6, Algorithm::Sha256).size(), 6U); }

}  // namespace
}  // namespace zentoka

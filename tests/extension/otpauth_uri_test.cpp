/*
 * Checks both directions of OTPAuthURI: parse, which turns a link into a payload or an error, and
 * make, which turns a payload into a link. Tables of links go through parse and are compared by
 * error or field by field, make is held to exact text, and the last test chains the two and
 * expects the payload back. In the loops a SCOPED_TRACE holding the link names the failing case.
 */
#include "ZentokaOTP/otpauth_uri.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZentokaOTP/base32.hpp"

using namespace zentoka::otp_ext;
using E = OTPAuthURI::ParseError;

namespace {

const std::string kSecret = "JBFHX9CSUMMI2IFV";  // 10 bytes
// value() is called without a check, so this is only for text known to decode.
SecretBytes secretOf(std::string_view base32) { return std::move(Base32::decode(base32).value()); }

}  // namespace

TEST(OTPAuthURI, ErrorsInTheOrderTheLinkIsRead) {
    // Nine bytes are 72 bits, sound base32 of 15 characters, so the case using it fails on length
    // alone, one byte under kSecret.
    const std::string nineBytes = Base32::encode(std::vector<std::uint8_t>(9, 0x42), false);
    struct Case {
        std::string link;
        E error;
    };
    // Several links hold more than one fault, and the step that fails first decides: type, then
    // secret, algorithm, digits and period. So digits=9&period=0 gives unsupportedDigits. In
    // secret&secret=... the first occurrence counts even though it has no value. Two limits are
    // probed one step outside: period 86401 is one above the accepted 86400, and counter
    // 18446744073709551616 is 2^64, one too many for 64 bits.
    const Case cases[] = {
        {"https://totp/a?secret=" + kSecret, E::notOTPAuth},
        {"otpauth totp", E::notOTPAuth},
        {"totp/a?secret=" + kSecret, E::notOTPAuth},
        {"otpauth://totp/a b?secret=" + kSecret, E::notOTPAuth},
        {"otpauth://totp/a?secret=%zz", E::notOTPAuth},
        {"otpauth://steam/a?secret=" + kSecret, E::unsupportedType},
        {"otpauth:totp?secret=" + kSecret, E::unsupportedType},
        {"otpauth://steam/a?algorithm=MD5", E::unsupportedType},
        {"otpauth://totp/a?issuer=x", E::missingSecret},
        {"otpauth://totp/a?secret=", E::missingSecret},
        {"otpauth://totp/a?secret&secret=" + kSecret, E::missingSecret},
        {"otpauth://totp/a?secret=" + nineBytes, E::invalidSecret},
        {"otpauth://totp/a?secret=JBRUF4RFHVWA9RB8&algorithm=MD5", E::invalidSecret},
        {"otpauth://totp/a?secret=" + kSecret + "&algorithm=MD5&digits=9", E::unsupportedAlgorithm},
        {"otpauth://totp/a?secret=" + kSecret + "&digits=6.0", E::unsupportedDigits},
        {"otpauth://totp/a?secret=" + kSecret + "&digits=9&period=0", E::unsupportedDigits},
        {"otpauth://totp/a?secret=" + kSecret + "&digits=", E::unsupportedDigits},
        {"otpauth://totp/a?secret=" + kSecret + "&period=0", E::unsupportedPeriod},
        {"otpauth://totp/a?secret=" + kSecret + "&period=86401", E::unsupportedPeriod},
        {"otpauth://hotp/a?secret=" + kSecret, E::missingCounter},
        {"otpauth://hotp/a?secret=" + kSecret + "&counter=-1", E::invalidCounter},
        {"otpauth://hotp/a?secret=" + kSecret + "&counter=18446744073709551616", E::invalidCounter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        auto parsed = OTPAuthURI::parse(c.link);
        // Has to be an ASSERT, because error() may be read only when there is no value.
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(errorCode(parsed.error()), errorCode(c.error));
    }
}

TEST(OTPAuthURI, ReadsParametersAndLabels) {
    struct Case {
        std::string link;
        std::string issuer;
        std::string account;
        // Listed by position as kind, algorithm, digits, period, counter; a link that names none
        // of the last four yields SHA1, 6, 30 and 0.
        OTPParameters params;
    };
    // An issuer parameter beats the label's prefix unless it is empty. A HOTP link ignores its
    // period, so period=0 is no error and 30 stays. The label %2520 becomes %20 and then a space,
    // while 100%25 stops at 100% because a lone percent sign is no escape. Of repeated parameters
    // the first counts: digits=7&digits=x gives 7.
    const Case cases[] = {
        {"  OTPAUTH://TOTP/ACME:alice?SECRET=" + kSecret + "\n",
         "ACME",
         "alice",
         {OTPKind::totp, OTPAlgorithm::sha1, 6, 30, 0}},
        {"otpauth://totp/a?secret=" + kSecret + "&algorithm=sha-256&digits=+6",
         "",
         "a",
         {OTPKind::totp, OTPAlgorithm::sha256, 6, 30, 0}},
        {"otpauth://totp/a?secret=" + kSecret + "&algorithm=SHA512&digits=8&period=86400",
         "",
         "a",
         {OTPKind::totp, OTPAlgorithm::sha512, 8, 86400, 0}},
        {"otpauth://hotp/a?secret=" + kSecret + "&counter=18446744073709551615&period=0",
         "",
         "a",
         {OTPKind::hotp, OTPAlgorithm::sha1, 6, 30, 18446744073709551615ULL}},
        {"otpauth://totp/ACME:alice?secret=" + kSecret + "&issuer=Other",
         "Other",
         "alice",
         {OTPKind::totp, OTPAlgorithm::sha1, 6, 30, 0}},
        {"otpauth://totp/ACME:alice?secret=" + kSecret + "&issuer=",
         "ACME",
         "alice",
         {OTPKind::totp, OTPAlgorithm::sha1, 6, 30, 0}},
        {"otpauth://totp/ACME%20Co:alice%40example.com?secret=" + kSecret,
         "ACME Co",
         "alice@example.com",
         {OTPKind::totp, OTPAlgorithm::sha1, 6, 30, 0}},
        {"otpauth://totp/ACME%2520Co%20:%09alice?secret=" + kSecret,
         "ACME Co",
         "alice",
         {OTPKind::totp, OTPAlgorithm::sha1, 6, 30, 0}},
        {"otpauth://totp/100%25?secret=" + kSecret,
         "",
         "100%",
         {OTPKind::totp, OTPAlgorithm::sha1, 6, 30, 0}},
        {"otpauth://totp/?secret=" + kSecret + "&issuer=Bank%20%26%20Co",
         "Bank & Co",
         "",
         {OTPKind::totp, OTPAlgorithm::sha1, 6, 30, 0}},
        {"otpauth://totp/a?secret=" + kSecret + "&secret=AAAA&digits=7&digits=x",
         "",
         "a",
         {OTPKind::totp, OTPAlgorithm::sha1, 7, 30, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        auto parsed = OTPAuthURI::parse(c.link);
        // The streamed message is evaluated only on failure, so error() is not called on a
        // success.
        ASSERT_TRUE(parsed.has_value()) << errorCode(parsed.error());
        EXPECT_EQ(parsed->issuer, c.issuer);
        EXPECT_EQ(parsed->accountName, c.account);
        EXPECT_EQ(parsed->parameters, c.params);
        EXPECT_EQ(parsed->secret, secretOf(kSecret));
    }
}

TEST(OTPAuthURI, MakeListsItemsInOrder) {
    // The counter 9 must not show up in the link, since it means nothing for TOTP.
    const OTPAccountPayload totp{
        "ACME", "alice", secretOf(kSecret), {OTPKind::totp, OTPAlgorithm::sha256, 8, 60, 9}};
    EXPECT_EQ(OTPAuthURI::make(totp), "otpauth://totp/ACME:alice?secret=" + kSecret +
                                          "&issuer=ACME&algorithm=SHA256&digits=8&period=60");
    // An empty issuer drops both the label prefix and the issuer parameter, and HOTP writes the
    // counter in place of the period.
    const OTPAccountPayload hotp{
        "", "bob", secretOf(kSecret), {OTPKind::hotp, OTPAlgorithm::sha1, 6, 30, 42}};
    EXPECT_EQ(OTPAuthURI::make(hotp),
              "otpauth://hotp/bob?secret=" + kSecret + "&algorithm=SHA1&digits=6&counter=42");
}

TEST(OTPAuthURI, MakeThenParseRoundTripsReservedCharacters) {
    struct Case {
        std::string issuer;
        std::string account;
        OTPParameters params;
    };
    // Fields a link leaves out must hold parse's defaults here, or the payloads would differ:
    // counter 0 for TOTP and period 30 for HOTP. The texts hold characters with a meaning in
    // links; the colon in me/you:x@y must not be taken for the one after the issuer, and a+b must
    // not come back with a space.
    const Case cases[] = {
        {"Bank & Trust=#1?", "me/you:x@y 100%", {OTPKind::totp, OTPAlgorithm::sha1, 6, 30, 0}},
        {"a+b", "c+d;e,f", {OTPKind::hotp, OTPAlgorithm::sha512, 8, 30, 7}},
        {"Café", "名前", {OTPKind::totp, OTPAlgorithm::sha256, 7, 45, 0}},
        {"", "only account", {OTPKind::totp, OTPAlgorithm::sha1, 6, 30, 0}},
    };
    for (const auto& c : cases) {
        const OTPAccountPayload payload{c.issuer, c.account, secretOf(kSecret), c.params};
        const std::string link = OTPAuthURI::make(payload);
        SCOPED_TRACE(link);
        auto parsed = OTPAuthURI::parse(link);
        ASSERT_TRUE(parsed.has_value()) << errorCode(parsed.error());
        EXPECT_EQ(*parsed, payload);
        EXPECT_EQ(std::hash<OTPAccountPayload>{}(*parsed), std::hash<OTPAccountPayload>{}(payload));
    }
}

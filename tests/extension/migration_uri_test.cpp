/*
 * Tests the reading of account-transfer links from the outside in: the link, its data value, the
 * base64 text and the protocol-buffers message. Payloads are composed field by field with a small
 * writer, encoded into a link and parsed, which lets a test damage exactly one layer. Faults in
 * the link or the wire format fail the whole parse, while an account with unsupported values is
 * listed as skipped and the rest survive. The low-level reader is then tested alone at the limits
 * of its varints, tags and lengths.
 */
#include "ZentokaOTP/migration_uri.hpp"

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <climits>
#include <string>
#include <vector>

#include "ZentokaOTP/protobuf_reader.hpp"

using namespace zentoka::otp_ext;
using E = OTPMigrationURI::ParseError;
using Reason = OTPMigrationBatch::Skipped::Reason;

namespace {

// A small protocol-buffers writer for building transfer payloads.
struct Proto {
    std::string bytes;
    // Emits seven bits at a time, lowest first, with the top bit set while more follow. 300 leaves
    // 0x2c in the low bits and becomes 0xac, then the remaining 2 becomes 0x02. The loop tests at
    // its end so that zero still yields one byte.
    Proto& varint(std::uint64_t v) {
        do {
            std::uint8_t b = v & 0x7f;
            v >>= 7;
            if (v != 0) b |= 0x80;
            bytes += static_cast<char>(b);
        } while (v != 0);
        return *this;
    }
    // A tag is the field number shifted by three with the wire type in the low bits, here 0 for a
    // varint. Field 3 with value 3 becomes the bytes 0x18 0x03.
    Proto& field(std::uint32_t number, std::uint64_t value) { return varint(number << 3).varint(value); }
    // Wire type 2 puts a byte count before the content: field 2 with "bob" becomes 0x12 0x03 and
    // the three letters. Nested messages are written the same way, by passing their finished
    // bytes.
    Proto& field(std::uint32_t number, std::string_view value) {
        varint((number << 3) | 2).varint(value.size());
        bytes += value;
        return *this;
    }
};

// Ten bytes is the shortest secret these tests expect to be accepted; the nine-byte "012345678"
// further down is reported as invalidSecret.
const std::string kSecret10 = "0123456789";

// Takes the raw wire numbers, not the parsed enums. The tests expect type 1 to be hotp and 0 or 2
// totp; algorithm 0 or 1 to be sha1, 2 sha256 and 3 sha512; digits 0 or 1 to mean 6 and 2 to mean
// 8. Zeros are written out too, so a test that needs an absent field must build its message by
// hand.
std::string account(std::string_view secret, std::string_view name, std::string_view issuer,
                    std::uint64_t algorithm, std::uint64_t digits, std::uint64_t type,
                    std::uint64_t counter = 0) {
    return Proto{}
        .field(1, secret)
        .field(2, name)
        .field(3, issuer)
        .field(4, algorithm)
        .field(5, digits)
        .field(6, type)
        .field(7, counter)
        .bytes;
}

std::string base64(std::string_view data) {
    // Four characters for each started group of three bytes, plus one for the terminating NUL that
    // EVP_EncodeBlock writes. Ten bytes need 4 * 4 + 1 = 17; the call returns 16, and the resize
    // drops the NUL.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

std::string percentEncoded(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '+' || c == '/' || c == '=' || c == ' ') {
            // Room for the percent sign, two hex digits and the NUL, as in "%2B" for a plus.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

// Wraps raw message bytes in the outer layers of a valid link, so that a failure in a test using
// it comes from the payload.
std::string link(std::string_view payload) {
    return "otpauth-migration://offline?data=" + percentEncoded(base64(payload));
}

SecretBytes secret(std::string_view s) {
    return SecretBytes(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

}  // namespace

TEST(OTPMigrationURI, ReadsAccountsAndBatchFields) {
    // The first account has no issuer field, so "ACME:alice" must be split at the colon; the
    // second has its own issuer and a counter.
    const std::string payload = Proto{}
                                    .field(1, account(kSecret10, "ACME:alice", "", 1, 1, 2))
                                    .field(1, account(kSecret10 + "ab", "bob", "Bank", 2, 2, 1, 5))
                                    .field(2, 1)
                                    .field(3, 3)
                                    .field(4, 2)
                                    .field(5, 0xFFFFFFFFULL)
                                    .bytes;
    auto batch = OTPMigrationURI::parse(link(payload));
    ASSERT_TRUE(batch.has_value()) << errorCode(batch.error());
    ASSERT_EQ(batch->accounts.size(), 2u);
    EXPECT_EQ(batch->accounts[0],
              (OTPAccountPayload{
                  "ACME", "alice", secret(kSecret10), {OTPKind::totp, OTPAlgorithm::sha1, 6, 30, 0}}));
    EXPECT_EQ(batch->accounts[1],
              (OTPAccountPayload{
                  "Bank", "bob", secret(kSecret10 + "ab"), {OTPKind::hotp, OTPAlgorithm::sha256, 8, 30, 5}}));
    EXPECT_TRUE(batch->skipped.empty());
    EXPECT_EQ(batch->batchSize, 3);
    EXPECT_EQ(batch->batchIndex, 2);
    // The batch number is read as a signed 32-bit value, so 0xFFFFFFFF comes out as -1.
    EXPECT_EQ(batch->batchID, -1);
}

TEST(OTPMigrationURI, DataValueForms) {
    // Bytes chosen so the standard base64 holds "+", "/" and padding.
    const std::string payload =
        Proto{}
            .field(1,
                   account(std::string("\xff\xff\xfb\xef\xbe\xff\xff\xff") + kSecret10, "nm", "i", 0, 0, 0))
            .bytes;
    const std::string standard = base64(payload);
    // Guards the test's own input: if the base64 text lacked one of these characters, the variants
    // below would be equal to the standard form and prove nothing.
    ASSERT_NE(standard.find('+'), std::string::npos);
    ASSERT_NE(standard.find('/'), std::string::npos);
    ASSERT_NE(standard.find('='), std::string::npos);
    // The URL-safe alphabet replaces "+" with "-" and "/" with "_", and the padding is left off as
    // well.
    std::string urlSafe = standard;
    for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
    std::erase(urlSafe, '=');
    // Imitates software that turns a plus in a query into a space; the parser has to read that
    // space as a plus again.
    std::string spaced = standard;
    for (char& c : spaced) c = c == '+' ? ' ' : c;

    auto reference = OTPMigrationURI::parse("otpauth-migration://offline?data=" + percentEncoded(standard));
    ASSERT_TRUE(reference.has_value());
    // The last form has a line feed inside the data and a U+2028 line separator after it. Both
    // must be ignored, as happens when a link is copied from wrapped text.
    const std::string forms[] = {
        "otpauth-migration://offline?data=" + urlSafe,
        "OTPAUTH-MIGRATION://offline?DATA=" + percentEncoded(standard),
        "otpauth-migration://offline?data=" + standard,  // "+" stays "+" in a query value
        "otpauth-migration://offline?data=" + percentEncoded(percentEncoded(standard)),
        "otpauth-migration://offline?data=" + percentEncoded(spaced),
        "otpauth-migration://offline?data=" + urlSafe.substr(0, 4) + "%0A" + urlSafe.substr(4) + "%E2%80%A8",
    };
    for (const auto& f : forms) {
        SCOPED_TRACE(f);
        auto batch = OTPMigrationURI::parse(f);
        ASSERT_TRUE(batch.has_value()) << errorCode(batch.error());
        EXPECT_EQ(*batch, *reference);
    }
}

TEST(OTPMigrationURI, FailuresAndSkippedEntries) {
    const std::string good = account(kSecret10, "n", "i", 0, 0, 0);
    struct Case {
        const char* name;
        std::string link;
        E error;
    };
    std::string oversized = Proto{}.field(1, good).bytes;
    // The filler field costs four bytes besides its content: one for the tag and three for a
    // length of this size. Subtracting them makes the total exactly 65,537. The payload is
    // otherwise readable, so its size is the only reason left for refusal.
    const std::string filler(65'537 - oversized.size() - 4, 'x');
    oversized = Proto{}.field(2, filler).bytes + oversized;
    ASSERT_EQ(oversized.size(), 65'537u);
    // With two data items the first counts, even when it is empty. Five base64 characters cannot
    // stand for whole bytes. An unknown field is passed over, but an unknown wire type is fatal
    // because its length cannot be known. A readable payload without an account message is empty,
    // not invalid.
    const Case cases[] = {
        {"other scheme", "otpauth://totp/a?data=AAAA", E::notMigration},
        {"no scheme", "offline?data=AAAA", E::notMigration},
        {"no data", "otpauth-migration://offline?version=1", E::missingData},
        {"empty data", "otpauth-migration://offline?data=&data=" + base64(Proto{}.field(1, good).bytes),
         E::missingData},
        {"data without value", "otpauth-migration://offline?data", E::missingData},
        {"length 1 mod 4", "otpauth-migration://offline?data=AAAAA", E::invalidData},
        {"bad base64", "otpauth-migration://offline?data=AA*A", E::invalidData},
        {"truncated payload", link(Proto{}.field(1, good).bytes.substr(0, 5)), E::invalidData},
        {"truncated account",
         link(Proto{}.varint(10).varint(3).bytes + "\x0a\x05"
                                                   "ab"),
         E::invalidData},
        {"wire type 3", link(Proto{}.varint((9 << 3) | 3).bytes), E::invalidData},
        {"size limit", link(oversized), E::invalidData},
        {"no account message", link(Proto{}.field(2, 1).field(3, 1).bytes), E::empty},
        {"only unknown fields", link(Proto{}.field(7, "x").field(8, 1).bytes), E::empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto batch = OTPMigrationURI::parse(c.link);
        ASSERT_FALSE(batch.has_value());
        EXPECT_EQ(errorCode(batch.error()), errorCode(c.error));
    }

    // 65,536 bytes is still read.
    std::string atLimit = Proto{}.field(1, good).bytes;
    // The same filler one byte shorter, again with four bytes of tag and length, puts the payload
    // exactly on the limit.
    atLimit = Proto{}.field(2, std::string(65'536 - atLimit.size() - 4, 'x')).bytes + atLimit;
    ASSERT_EQ(atLimit.size(), 65'536u);
    EXPECT_TRUE(OTPMigrationURI::parse(link(atLimit)).has_value());
}

TEST(OTPMigrationURI, SkipsEntriesInRuleOrderAndSplitsNames) {
    // The first rows break several rules at once, so the reported reason shows which check runs
    // first: "a" has a bad type, algorithm and digits but is reported for its type. The later rows
    // vary how issuer and name are combined.
    const std::string payload =
        Proto{}
            .field(1, account(kSecret10, "a", "", 9, 9, 3))           // type first
            .field(1, account(kSecret10, "b", "", 4, 9, 0))           // then algorithm
            .field(1, account(kSecret10, "c", "", 3, 3, 0))           // then digits
            .field(1, account("012345678", "ACME: d ", "", 0, 0, 0))  // then the secret
            .field(1, "")                                             // an empty message
            .field(1, account(kSecret10, "acme:e", " ACME\t", 3, 2, 0))
            .field(1, account(kSecret10, "Other:f", "ACME", 0, 0, 0))
            .field(1, account(kSecret10, "bad\xff", "", 0, 0, 0))
            .field(3, 0)
            .bytes;
    auto batch = OTPMigrationURI::parse(link(payload));
    ASSERT_TRUE(batch.has_value()) << errorCode(batch.error());
    const std::vector<OTPMigrationBatch::Skipped> skipped = {
        {"", "a", Reason::unsupportedType},   {"", "b", Reason::unsupportedAlgorithm},
        {"", "c", Reason::unsupportedDigits}, {"ACME", "d", Reason::invalidSecret},
        {"", "", Reason::invalidSecret},
    };
    // Skipped entries keep the payload's order and still carry the split, trimmed names: "ACME: d
    // " gives "ACME" and "d".
    EXPECT_EQ(batch->skipped, skipped);
    ASSERT_EQ(batch->accounts.size(), 3u);
    // The issuer field is trimmed, and the prefix "acme" equals it apart from case, so the prefix
    // is dropped from the name.
    EXPECT_EQ(batch->accounts[0].issuer, "ACME");
    EXPECT_EQ(batch->accounts[0].accountName, "e");
    EXPECT_EQ(batch->accounts[0].parameters, (OTPParameters{OTPKind::totp, OTPAlgorithm::sha512, 8, 30, 0}));
    EXPECT_EQ(batch->accounts[1].issuer, "ACME");
    // "Other" differs from the issuer "ACME", so the text before the colon is kept as part of the
    // name.
    EXPECT_EQ(batch->accounts[1].accountName, "Other:f");
    // The byte 0xff is not valid UTF-8 and is replaced by U+FFFD, so the account is kept instead
    // of being lost over its label.
    EXPECT_EQ(batch->accounts[2].accountName, "bad\xEF\xBF\xBD");
    EXPECT_EQ(batch->batchSize, 1);  // 0 is raised to 1
}

TEST(OTPMigrationURI, OneUnsupportedAccountIsStillABatch) {
    auto batch = OTPMigrationURI::parse(link(Proto{}.field(1, account(kSecret10, "x", "y", 0, 0, 3)).bytes));
    ASSERT_TRUE(batch.has_value());
    // No usable account remains, yet this is not the empty error: that one is for payloads with no
    // account message at all.
    EXPECT_TRUE(batch->accounts.empty());
    ASSERT_EQ(batch->skipped.size(), 1u);
    EXPECT_EQ(batch->skipped[0].reason, Reason::unsupportedType);
}

TEST(OTPMigrationURI, RepeatedAndMistypedFields) {
    // Field 6 (type) given twice keeps the last; field 4 as bytes is skipped; field 2 as a
    // varint is skipped; large batch numbers are clamped.
    const std::string message =
        Proto{}.field(1, kSecret10).field(6, 1).field(6, 0).field(4, "zz").field(2, 5).field(2, "name").bytes;
    const std::string payload =
        Proto{}.field(1, message).field(3, 1ULL << 63).field(4, UINT64_MAX).field(9, "future").bytes;
    auto batch = OTPMigrationURI::parse(link(payload));
    ASSERT_TRUE(batch.has_value());
    ASSERT_EQ(batch->accounts.size(), 1u);
    // With the mistyped algorithm skipped and digits absent, the result is the same as for zeros:
    // sha1 and 6 digits.
    EXPECT_EQ(batch->accounts[0].parameters, (OTPParameters{OTPKind::totp, OTPAlgorithm::sha1, 6, 30, 0}));
    EXPECT_EQ(batch->accounts[0].accountName, "name");
    // 2^63 is one more than INT64_MAX. A plain conversion would turn it negative, so size and
    // index are clamped, unlike the batch number, which wraps.
    EXPECT_EQ(batch->batchSize, INT64_MAX);
    EXPECT_EQ(batch->batchIndex, INT64_MAX);
}

TEST(OTPMigrationURI, IsMigration) {
    // Surrounding space before the scheme and letter case do not matter, and the scheme with its
    // colon is enough. A true result does not promise that parse will succeed.
    EXPECT_TRUE(OTPMigrationURI::isMigration("  \nOTPAUTH-MIGRATION://offline?data=x"));
    EXPECT_TRUE(OTPMigrationURI::isMigration("otpauth-migration:"));
    EXPECT_FALSE(OTPMigrationURI::isMigration("otpauth://totp/a"));
    EXPECT_FALSE(OTPMigrationURI::isMigration("x otpauth-migration://"));
}

TEST(ProtobufReader, VarintEdges) {
    using F = ProtobufReader::Failure;
    struct Case {
        const char* name;
        std::string bytes;
        std::expected<std::uint64_t, F> value;
    };
    // Nine bytes carry 63 bits, so only the lowest bit of the tenth has a place: 0x01 completes
    // UINT64_MAX, while 0x7e adds nothing and leaves 2^63 - 1. A tenth byte that asks for an
    // eleventh is truncated when the input ends there and malformed when more follows. Zero is
    // built by count, since a literal would end at its NUL and give an empty string.
    const Case cases[] = {
        {"zero", std::string(1, '\0'), 0},
        {"300", "\xac\x02", 300},
        {"ten bytes, max", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", UINT64_MAX},
        {"tenth byte gives only its low bit", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7e",
         0x7fffffffffffffffULL},
        {"empty", "", std::unexpected(F::truncated)},
        {"ends inside", "\xff\xff", std::unexpected(F::truncated)},
        {"tenth byte continues at the end", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x81",
         std::unexpected(F::truncated)},
        {"tenth byte continues with more data", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x81\x01",
         std::unexpected(F::malformed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProtobufReader reader(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()));
        EXPECT_EQ(reader.readVarint(), c.value);
    }
}

TEST(ProtobufReader, TagsAndLengths) {
    using F = ProtobufReader::Failure;
    auto reader = [](const std::string& s) {
        return ProtobufReader(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
    };
    struct Case {
        const char* name;
        std::string bytes;
        F failure;
    };
    // Tags with wire types 3, 4, 6 and 7 are refused, and so are field numbers 0 and 2^31. An
    // empty input is truncated instead, which lets a caller tell missing bytes from wrong ones.
    const Case tagCases[] = {
        {"wire type 3", Proto{}.varint((1 << 3) | 3).bytes, F::malformed},
        {"wire type 4", Proto{}.varint((1 << 3) | 4).bytes, F::malformed},
        {"wire type 6", Proto{}.varint((1 << 3) | 6).bytes, F::malformed},
        {"wire type 7", Proto{}.varint((1 << 3) | 7).bytes, F::malformed},
        {"field 0", Proto{}.varint(0).bytes, F::malformed},
        {"field 2^31", Proto{}.varint(2147483648ULL << 3).bytes, F::malformed},
        {"no tag", "", F::truncated},
    };
    for (const auto& c : tagCases) {
        SCOPED_TRACE(c.name);
        auto r = reader(c.bytes);
        auto tag = r.readTag();
        ASSERT_FALSE(tag.has_value());
        EXPECT_EQ(tag.error(), c.failure);
    }
    // The readers view these bytes, so they live as long as the readers.
    const std::string topBytes = Proto{}.varint(2147483647ULL << 3 | 5).bytes;
    // The largest accepted field number: 2147483647 shifted by three, plus wire type 5, is
    // 17179869181, which needs more than 32 bits before it is split again.
    auto top = reader(topBytes);
    auto tag = top.readTag();
    ASSERT_TRUE(tag.has_value());
    EXPECT_EQ(tag->field, 2147483647u);
    EXPECT_EQ(tag->wireType, ProtobufReader::WireType::fixed32);

    const std::string three = "\x01\x02\x03";
    // Three bytes are one short of a fixed32, and the seven below are one short of a fixed64.
    auto shortFixed = reader(three);
    EXPECT_EQ(shortFixed.skip(ProtobufReader::WireType::fixed32), std::unexpected(F::truncated));
    const std::string seven = "1234567";
    auto shortFixed64 = reader(seven);
    EXPECT_EQ(shortFixed64.skip(ProtobufReader::WireType::fixed64), std::unexpected(F::truncated));
    // The length says five but four bytes follow. The literal is in two pieces because "abcd"
    // directly after \x05 would be read as more hex digits.
    const std::string shortBody =
        "\x05"
        "abcd";
    auto longLength = reader(shortBody);
    EXPECT_EQ(longLength.readLengthDelimited(), std::unexpected(F::truncated));
    // As a length this is UINT64_MAX. A bounds check that added it to a position would wrap round
    // and accept it, so it must be compared with the bytes that remain.
    const std::string huge = "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01";
    auto hugeLength = reader(huge);
    EXPECT_EQ(hugeLength.readLengthDelimited(), std::unexpected(F::truncated));
}

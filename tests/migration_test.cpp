/*
 * Builds account-transfer links byte by byte, runs them through parse and compares the outcome
 * with what was encoded. A good Account serves as the starting point; a test alters the part it is
 * about, account() encodes it as a message field and link() wraps the bytes. A successful parse
 * yields payloads, skipped accounts and batch fields together, while an error refuses the whole
 * link. The recogniser, the varint Reader and the error texts are also called directly, without a
 * link. Tests share no state, so their order does not matter.
 */
#include "migration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "mock/transfer_link.hpp"

namespace zentoka::migration {
namespace {

using test::transfer::base64;
using test::transfer::bytes_field;
using test::transfer::escaped;
using test::transfer::key;
using test::transfer::link;
using test::transfer::varint;
using test::transfer::varint_field;

// The defaults encode an account that parse accepts, so changing one member tests that member
// alone. The ten-byte secret sits exactly on the lower limit, since nine bytes are refused further
// down. The numbers are wire codes: algorithm 1 reads back as Sha1, digits 1 as six digits and
// type 2 as Totp.
struct Account {
    std::string secret = "0123456789";
    std::string name = "Example:alice";
    std::string issuer = "Example";
    std::uint64_t algorithm = 1, digits = 1, type = 2, counter = 0;
};
// Returns a complete outer field 1, so callers can append further outer fields by plain
// concatenation. Field numbers inside and outside are independent: inner field 3 is the issuer,
// while outer field 3 is the batch size.
std::string account(const Account& a) {
    return bytes_field(1, bytes_field(1, a.secret) + bytes_field(2, a.name) + bytes_field(3, a.issuer) +
                              varint_field(4, a.algorithm) + varint_field(5, a.digits) +
                              varint_field(6, a.type) + varint_field(7, a.counter));
}

// The view carries its length, so secrets holding zero bytes compare in full.
std::string secret_text(const Payload& p) { return std::string(p.secret.view()); }

TEST(Migration, RecognisesTransferLinks) {
    struct Case {
        std::string_view text;
        bool expected;
    };
    // Only the scheme and its colon decide: case and surrounding blanks are ignored, and a link
    // with nothing after the colon still counts.
    const Case cases[] = {
        {"otpauth-migration://offline?data=AA", true},
        {"  OTPAUTH-MIGRATION://OFFLINE?DATA=AA \n", true},
        {"otpauth-migration:", true},
        {"otpauth://totp/x?secret=AA", false},
        {"otpauth-migration", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_migration(c.text), c.expected);
    }
}

TEST(Migration, ReadsAccountsAndBatchFields) {
    const std::string message = account({}) + varint_field(3, 2) + varint_field(4, 1) + varint_field(5, 77);
    // The blanks check that parse trims the link itself, without relying on the caller.
    auto batch = parse("  " + link(message) + "  ");
    ASSERT_TRUE(batch.has_value());
    ASSERT_EQ(batch->payloads.size(), 1u);
    const Payload& p = batch->payloads[0];
    EXPECT_EQ(p.issuer, "Example");
    // The encoded name is "Example:alice"; its prefix is dropped because it repeats the issuer.
    EXPECT_EQ(p.account, "alice");
    EXPECT_EQ(secret_text(p), "0123456789");
    // The message holds no period, so the 30 is supplied by the parser.
    EXPECT_EQ(p.params, (Params{Kind::Totp, Algorithm::Sha1, 6, 30, 0}));
    EXPECT_EQ(batch->batch_size, 2u);
    EXPECT_EQ(batch->batch_index, 1u);
    EXPECT_EQ(batch->batch_id, 77u);
}

TEST(Migration, FindsTheDataParameter) {
    const std::string data = escaped(base64(account({})));
    struct Case {
        std::string text;
        std::optional<Error> expected;
    };
    // The parameter name is percent-decoded and compared without regard to case, so "%64ata" is
    // "data". The first match wins, which is why a trailing "data=garbage" does no harm. An absent
    // or empty value is NoData, whereas "%%%" is present but unreadable and gives Undecodable.
    const Case cases[] = {
        {"otpauth-migration://offline", Error::NoData},
        {"otpauth-migration://offline?name=x", Error::NoData},
        {"otpauth-migration://offline?data=", Error::NoData},
        {"otpauth-migration://offline?data", Error::NoData},
        {"otpauth-migration://offline?x=1&DATA=" + data, std::nullopt},
        {"otpauth-migration://offline?%64ata=" + data + "#frag", std::nullopt},
        {"otpauth-migration://offline?data=" + data + "&data=garbage", std::nullopt},
        {"otpauth://totp/x?data=" + data, Error::NotMigration},
        {"otpauth-migration://offline?data=%%%", Error::Undecodable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto batch = parse(c.text);
        if (c.expected) {
            // The fatal assertion ends the test on an unexpected success, so error() is not read
            // from a result that holds a value.
            ASSERT_FALSE(batch.has_value());
            EXPECT_EQ(batch.error(), *c.expected);
        } else {
            EXPECT_TRUE(batch.has_value());
        }
    }
}

TEST(Migration, RepairsMangledBase64) {
    // Bytes chosen so the standard encoding holds "+", "/" and padding.
    // "\xfb\xef\xbe" encodes as "++++" and "\xff\xff\xff" as "////" when aligned; placing each
    // at three offsets aligns one of them whatever precedes the secret.
    const std::string plus("\xfb\xef\xbe"), slash("\xff\xff\xff"), zero(1, '\0');
    Account a;
    // The zero bytes shift the groups: the "+" triples start at bytes 0, 4 and 8, the "/" triples
    // at 11, 15 and 19. Modulo 3 each set covers 0, 1 and 2.
    a.secret = plus + zero + plus + zero + plus + slash + zero + slash + zero + slash;
    a.issuer = "";
    std::string b64;
    // Each added "n" lengthens the message by one byte, so at most two rounds reach a length that
    // needs padding. The name grows once more after the last encoding and no longer matches b64;
    // only the secret may be compared below.
    for (a.name = "n"; b64.empty() || b64.back() != '='; a.name += "n") b64 = base64(account(a));
    // Without these characters the replacements below would change nothing and the variants would
    // pass without testing a repair.
    ASSERT_NE(b64.find('+'), std::string::npos);
    ASSERT_NE(b64.find('/'), std::string::npos);
    std::string spaces = b64, url_safe = b64, bare = b64;
    std::ranges::replace(spaces, '+', ' ');
    std::ranges::replace(url_safe, '+', '-');
    std::ranges::replace(url_safe, '/', '_');
    std::erase(bare, '=');
    const std::string prefix = "otpauth-migration://offline?data=";
    // In order: intact, "+" turned into a space, the URL-safe alphabet with its "=" left
    // unescaped, padding removed, and an escaped line break at the end.
    const std::string variants[] = {prefix + escaped(b64), prefix + escaped(spaces), prefix + url_safe,
                                    prefix + escaped(bare), prefix + escaped(b64) + "%0D%0A"};
    for (const auto& v : variants) {
        SCOPED_TRACE(v);
        auto batch = parse(v);
        ASSERT_TRUE(batch.has_value());
        ASSERT_EQ(batch->payloads.size(), 1u);
        EXPECT_EQ(secret_text(batch->payloads[0]), a.secret);
    }
}

TEST(Migration, LimitsTheDecodedSize) {
    // One account padded with an unknown field up to the exact size.
    auto padded = [](std::size_t total) {
        const std::string head = account({});
        // Three length bytes can describe 16,384 to 2,097,151 bytes of filler. If the limit moves
        // outside that range, this constant must change, and the size check below will fail to
        // show it.
        const std::size_t header = 1 + 3;  // key of field 9 and a three-byte length
        std::string filler(total - head.size() - header, 'x');
        std::string message = head + bytes_field(9, filler);
        EXPECT_EQ(message.size(), total);
        return message;
    };
    // The limit is inclusive and counts decoded bytes, not characters of the link.
    auto at_limit = parse(link(padded(max_data_bytes)));
    EXPECT_TRUE(at_limit.has_value());
    auto over = parse(link(padded(max_data_bytes + 1)));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), Error::Undecodable);
}

TEST(Migration, MapsAccountsAndSkipsUnsupportedOnes) {
    struct Case {
        const char* name;
        Account account;
        // Empty means the account must be skipped for the given reason; otherwise the reason is
        // not looked at.
        std::optional<Params> params;
        SkipReason reason = SkipReason::InvalidSecret;
    };
    Account hotp;
    hotp.type = 1;
    hotp.counter = 7;
    // Digits is a code and not a count: 2 means eight digits, so the 3 used below is unsupported
    // and does not mean three digits.
    Account sha512_8;
    sha512_8.algorithm = 3;
    sha512_8.digits = 2;
    Account unspecified;
    unspecified.algorithm = 0;
    unspecified.digits = 0;
    unspecified.type = 0;
    Account bad_type;
    bad_type.type = 3;
    // Both values are bad, so the reported reason fixes the order of the checks: algorithm first.
    Account bad_algorithm;
    bad_algorithm.algorithm = 4;
    bad_algorithm.digits = 9;
    Account bad_digits;
    bad_digits.digits = 3;
    Account short_secret;
    short_secret.secret = "012345678";
    const Case cases[] = {
        {"hotp with counter", hotp, Params{Kind::Hotp, Algorithm::Sha1, 6, 30, 7}},
        {"sha512, eight digits", sha512_8, Params{Kind::Totp, Algorithm::Sha512, 8, 30, 0}},
        {"all unspecified", unspecified, Params{Kind::Totp, Algorithm::Sha1, 6, 30, 0}},
        {"type 3", bad_type, std::nullopt, SkipReason::UnsupportedType},
        {"algorithm before digits", bad_algorithm, std::nullopt, SkipReason::UnsupportedAlgorithm},
        {"digits 3", bad_digits, std::nullopt, SkipReason::UnsupportedDigits},
        {"nine-byte secret", short_secret, std::nullopt, SkipReason::InvalidSecret},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto batch = parse(link(account(c.account)));
        ASSERT_TRUE(batch.has_value());
        if (c.params) {
            ASSERT_EQ(batch->payloads.size(), 1u);
            EXPECT_EQ(batch->payloads[0].params, *c.params);
        } else {
            // Parsing succeeds even when the sole account is skipped, and the skipped entry still
            // carries the split issuer and name for display.
            ASSERT_EQ(batch->skipped.size(), 1u);
            EXPECT_EQ(batch->skipped[0], (Skipped{"Example", "alice", c.reason}));
        }
    }
}

TEST(Migration, SplitsNamesAtTheFirstColon) {
    struct Case {
        std::string issuer, name, want_issuer, want_account;
    };
    // An empty issuer is filled from the prefix. A given issuer wins, and the prefix is removed
    // only if it matches regardless of case; with "Other" the name stays "Service:alice". Only the
    // first colon splits, so "a:b:c" gives "a" and "b:c".
    const Case cases[] = {
        {"", " Service : alice ", "Service", "alice"},
        {"SERVICE", "Service:alice", "SERVICE", "alice"},
        {"Other", "Service:alice", "Other", "Service:alice"},
        {"ÉCOLE", "école:bob", "ÉCOLE", "bob"},  // full Unicode lower-casing
        {" Shop ", "bob", "Shop", "bob"},
        {"", "a:b:c", "a", "b:c"},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Account a;
        a.issuer = c.issuer;
        a.name = c.name;
        auto batch = parse(link(account(a)));
        ASSERT_TRUE(batch.has_value());
        ASSERT_EQ(batch->payloads.size(), 1u);
        EXPECT_EQ(batch->payloads[0].issuer, c.want_issuer);
        EXPECT_EQ(batch->payloads[0].account, c.want_account);
    }
}

TEST(Migration, ReadsFieldsLeniently) {
    // Repeated fields keep the last value; a known field with another wire type is skipped;
    // invalid UTF-8 in a name becomes U+FFFD.
    const std::string inner = bytes_field(1, "short") + bytes_field(1, "0123456789") +
                              bytes_field(2, "a\xff") + bytes_field(4, "xx") + varint_field(4, 2) +
                              key(9, 5) + "abcd" + key(10, 1) + "12345678";
    auto batch = parse(link(bytes_field(1, inner) + bytes_field(3, "ignored")));
    ASSERT_TRUE(batch.has_value());
    ASSERT_EQ(batch->payloads.size(), 1u);
    EXPECT_EQ(secret_text(batch->payloads[0]), "0123456789");
    EXPECT_EQ(batch->payloads[0].account, "a\xEF\xBF\xBD");
    EXPECT_EQ(batch->payloads[0].params.algorithm, Algorithm::Sha256);
}

TEST(Migration, RefusesMalformedMessages) {
    struct Case {
        const char* name;
        std::string message;
        Error expected;
    };
    // Most cases put the damage after a good account, proving that accounts already read are not
    // returned from a broken message. "only batch fields" is well formed but has no account, hence
    // Empty instead of Undecodable.
    const Case cases[] = {
        {"eleven-byte varint", account({}) + key(3, 0) + std::string(10, '\x80') + '\x01',
         Error::Undecodable},
        {"group start", account({}) + key(9, 3), Error::Undecodable},
        {"group end", account({}) + key(9, 4), Error::Undecodable},
        {"wire type 6", account({}) + key(9, 6), Error::Undecodable},
        {"field 0", account({}) + key(0, 0) + varint(1), Error::Undecodable},
        {"field 2^31", account({}) + key(2'147'483'648ull, 0) + varint(1), Error::Undecodable},
        {"length past the end", account({}) + key(9, 2) + varint(5) + "abc", Error::Undecodable},
        {"broken inner message", bytes_field(1, key(1, 2) + varint(40) + "x"), Error::Undecodable},
        {"truncated fixed64", account({}) + key(9, 1) + "1234567", Error::Undecodable},
        {"only batch fields", varint_field(3, 1) + varint_field(4, 0) + varint_field(5, 9), Error::Empty},
        {"key without its value", key(3, 0), Error::Undecodable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto batch = parse(link(c.message));
        ASSERT_FALSE(batch.has_value());
        EXPECT_EQ(batch.error(), c.expected);
    }
}

TEST(Migration, AnEmptyAccountIsSkippedNotIgnored) {
    // A zero-length account still counts as an account, so the result is a skipped entry and not
    // Error::Empty.
    auto batch = parse(link(bytes_field(1, "")));
    ASSERT_TRUE(batch.has_value());
    EXPECT_TRUE(batch->payloads.empty());
    ASSERT_EQ(batch->skipped.size(), 1u);
    EXPECT_EQ(batch->skipped[0], (Skipped{"", "", SkipReason::InvalidSecret}));
}

TEST(Migration, ClampsBatchFields) {
    struct Case {
        std::uint64_t size, index, id;
        std::uint32_t want_size, want_index, want_id;
    };
    // Size is held between 1 and 2^31 - 1, and index has the same upper bound. The id is cut to
    // its low 32 bits instead: 0x123456789 becomes 0x23456789.
    const Case cases[] = {
        {0, 0, 0, 1, 0, 0},
        {5'000'000'000, 5'000'000'000, 0x1'2345'6789, 2'147'483'647, 2'147'483'647, 0x2345'6789},
        {~0ull, 3, ~0ull, 2'147'483'647, 3, 0xFFFF'FFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto batch = parse(
            link(account({}) + varint_field(3, c.size) + varint_field(4, c.index) + varint_field(5, c.id)));
        ASSERT_TRUE(batch.has_value());
        EXPECT_EQ(batch->batch_size, c.want_size);
        EXPECT_EQ(batch->batch_index, c.want_index);
        EXPECT_EQ(batch->batch_id, c.want_id);
    }
}

TEST(Migration, ReaderVarintEdges) {
    struct Case {
        const char* name;
        std::string data;
        std::optional<std::uint64_t> expected;
    };
    // Each byte gives seven bits, lowest first: AC 02 is 44 + 2 * 128 = 300. Nine bytes supply 63
    // bits, so just the lowest bit of a tenth fits, and 7F there reads like 01. A tenth byte that
    // still continues is refused.
    const Case cases[] = {
        {"zero", std::string(1, '\0'), 0},
        {"300", "\xAC\x02", 300},
        {"largest, ten bytes", std::string(9, '\xFF') + '\x01', ~0ull},
        {"bits beyond 64 dropped", std::string(9, '\xFF') + '\x7F', ~0ull},
        {"still continuing after ten", std::string(10, '\xFF') + '\x01', std::nullopt},
        {"cut off", "\x80\x80", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Reader reader({reinterpret_cast<const std::uint8_t*>(c.data.data()), c.data.size()});
        EXPECT_EQ(reader.read_varint(), c.expected);
    }
}

// NoData and Undecodable share one text, so the text alone cannot tell them apart.
TEST(Migration, ErrorTexts) {
    EXPECT_EQ(text(Error::NotMigration), "notOtpAuth");
    EXPECT_EQ(text(Error::NoData), "migrationInvalid");
    EXPECT_EQ(text(Error::Undecodable), "migrationInvalid");
    EXPECT_EQ(text(Error::Empty), "migrationEmpty");
    EXPECT_EQ(SkipReason(SkipReason::UnsupportedPeriod).text(), "unsupportedPeriod");
}

}  // namespace
}  // namespace zentoka::migration

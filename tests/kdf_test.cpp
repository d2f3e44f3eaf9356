/*
 * Checks scrypt, PBKDF2-HMAC-SHA256 and AES-GCM opening against published vectors, and checks that
 * bad parameters or altered input are refused. Text goes in through a byte view, results are
 * turned into lower-case hex, and that hex is compared with the expected string. The AES-GCM tests
 * pass ciphertext and tag as two spans which the opening code treats as one joined run of bytes,
 * with the tag in its last 16.
 */
#include "kdf.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace zentoka::kdf {
namespace {

// The span borrows the characters, so the text must outlive it. The callers pass literals or views
// of literals, which live as long as the program.
std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Reads two digits at a time, so "cea7" gives the bytes 0xce and 0xa7. A last digit without a
// partner is dropped, and a pair that starts with no hex digit makes std::stoi throw.
std::vector<std::uint8_t> unhex(std::string_view hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// The high four bits come first: 0x0a is written "0a". Letters are lower case, as in the expected
// strings, because the comparison is by text.
std::string to_hex(std::span<const std::uint8_t> data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const auto b : data) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(Kdf, ScryptMatchesRfc7914Vectors) {
    // RFC 7914, section 12 (the fourth vector needs 1 GiB and is left out).
    struct Case {
        std::string_view password, salt;
        std::uint64_t n;
        std::uint32_t r, p;
        std::string_view expected;
    };
    const Case cases[] = {
        {"", "", 16, 1, 1,
         "77d6576238657b203b19ca42c18a0497f16b4844e3074ae8dfdffa3fede21442fcd0069ded0948f8326a753a0fc81f17e8d"
         "3e0fb2e0d3"
         "628cf35e20c38d18906"},
        {"password", "NaCl", 1024, 8, 16,
         "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b3731622eaf30d92e22a3886ff109279d9830dac72"
         "7afb94a83e"
         "e6d8360cbdfa2cc0640"},
        {"pleaseletmein", "SodiumChloride", 16384, 8, 1,
         "7023bdcb3afd7348461c06cd81fd38ebfda8fbba904f8e3ea9b543f6545da1f2d5432955613f0fcf62d49705242a9af9e61"
         "e85dc0d651"
         "e40dfcf017b45575887"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        // A 64-byte key gives 128 hex digits, the length of each expected string in the table.
        auto key = scrypt(bytes(c.password), bytes(c.salt), c.n, c.r, c.p, 64);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(to_hex(key->bytes()), c.expected);
    }
}

// With r = 1 the bound is 2^16 = 65536, so this N is the smallest power of two that fails it.
TEST(Kdf, ScryptComputesParameterSetsOpenSslRefuses) {
    // N = 65536 with r = 1 breaks RFC 7914's N < 2^(16 r), which OpenSSL enforces; the value
    // comes from the plain reference scrypt in tests/data/make_import_fixtures.py --vector.
    auto key = scrypt(bytes("password"), bytes("NaCl"), 65536, 1, 1, 32);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(to_hex(key->bytes()), "e31d00a86544bc78c07b2cbcb9df8fa5add5e6390e28153509c032382914c0b6");
}

TEST(Kdf, ScryptRefusesMalformedParameters) {
    struct Case {
        std::uint64_t n;
        std::uint32_t r, p;
    };
    // N must be a power of two above 1, which 0, 1, 3 and 1000 are not. The last two rows have a
    // good N and a zero r or p.
    const Case cases[] = {{0, 1, 1}, {1, 1, 1}, {3, 1, 1}, {1000, 8, 1}, {1024, 0, 1}, {1024, 8, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        auto key = scrypt(bytes("pw"), bytes("salt"), c.n, c.r, c.p, 32);
        ASSERT_FALSE(key.has_value());
        EXPECT_EQ(key.error(), Error::InvalidParameters);
    }
}

TEST(Kdf, Pbkdf2Sha256MatchesRfc7914Vectors) {
    // RFC 7914, section 11 (PBKDF2-HMAC-SHA256).
    struct Case {
        std::string_view password, salt;
        std::uint32_t iterations;
        std::string_view expected;
    };
    const Case cases[] = {
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc49ca9cccf179b645991664b39d77ef317c7"
         "1b845b1e30b"
         "d509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56a1d425a1225833549adb841b51c9b3176a2"
         "72bdebba1d0"
         "78478f62b397f33c8d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.password);
        auto key = pbkdf2_sha256(bytes(c.password), bytes(c.salt), c.iterations, 64);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(to_hex(key->bytes()), c.expected);
    }
}

TEST(Kdf, AesGcmOpenFindsTheTagAtTheEndOfTheJoin) {
    // The GCM specification's test case 14: AES-256, zero key and nonce, 16 zero bytes.
    const auto key = std::vector<std::uint8_t>(32, 0);
    const auto nonce = std::vector<std::uint8_t>(12, 0);
    // These are 32 bytes: 16 of ciphertext followed by the 16-byte tag.
    const auto sealed = unhex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
    const std::span<const std::uint8_t> all(sealed);
    struct Case {
        const char* name;
        std::span<const std::uint8_t> ciphertext, tag;
    };
    // Each row joins to the same 32 bytes, for example 20 + 12 in the last one, so the place of
    // the cut must not change the result.
    const Case cases[] = {
        {"tag apart", all.first(16), all.last(16)},
        {"tag inside the ciphertext", all, {}},
        {"tag split over both", all.first(20), all.last(12)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plain = aes_gcm_open(c.ciphertext, key, nonce, c.tag);
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(to_hex(plain->bytes()), std::string(32, '0'));
    }
    // Test case 13: nothing encrypted, only the tag.
    const auto empty_tag = unhex("530f8afbc74536b9a963b4f1c4cb738b");
    // Success with no plaintext must stay distinct from failure, hence the check for a value
    // before the check that it is empty.
    auto empty = aes_gcm_open({}, key, nonce, empty_tag);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(Kdf, AesGcmOpenRefusesWhatDoesNotAuthenticate) {
    const auto key = std::vector<std::uint8_t>(32, 0);
    const auto nonce = std::vector<std::uint8_t>(12, 0);
    auto sealed = unhex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
    auto flipped = sealed;
    // Byte 3 lies in the ciphertext half, so the tag itself stays as it was.
    flipped[3] ^= 1;
    auto wrong_key = key;
    wrong_key[0] = 1;
    const std::span<const std::uint8_t> all(sealed);
    struct Case {
        const char* name;
        std::span<const std::uint8_t> ciphertext, key, nonce;
    };
    // The lengths sit just outside what is accepted: 11 nonce bytes instead of 12, and 15 joined
    // bytes where the tag alone needs 16. A 16-byte key is refused too, although AES itself has
    // that size.
    const Case cases[] = {
        {"changed ciphertext", flipped, key, nonce},
        {"wrong key", all, wrong_key, nonce},
        {"short key", all, std::span(key).first(16), nonce},
        {"short nonce", all, key, std::span(nonce).first(11)},
        {"join shorter than a tag", all.first(15), key, nonce},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The tag span is empty, so the tag is looked for at the end of the ciphertext.
        EXPECT_FALSE(aes_gcm_open(c.ciphertext, c.key, c.nonce, {}).has_value());
    }
}

}  // namespace
}  // namespace zentoka::kdf

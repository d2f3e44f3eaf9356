/*
 * Pins Base32 in both directions, with the tables written as plain strings that two helpers
 * convert to and from bytes. The first test encodes each vector with and without padding and
 * decodes both spellings back. The second lists loosely typed input that must still decode, and
 * broken input together with the error it must give.
 */
#include "ZentokaOTP/base32.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace zentoka::otp_ext;

namespace {
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }
std::string asText(const SecretBytes& s) { return {s.bytes().begin(), s.bytes().end()}; }
}  // namespace

// RFC 4648 section 10 test vectors.
TEST(Base32, EncodeReproducesRfc4648Vectors) {
    struct Case {
        const char* in;
        const char* padded;
    };
    const Case cases[] = {{"", ""},
                          {"f", "MY======"},
                          {"fo", "MZXQ===="},
                          {"foo", "MZXW6==="},
                          {"foob", "MZXW6YQ="},
                          {"fooba", "MZXW6YTB"},
                          {"foobar", "MZXW6YTBOI======"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(Base32::encode(bytes(c.in), true), c.padded);
        std::string unpadded = c.padded;
        // Derived from the padded form, so each row needs one spelling: "MZXW6===" becomes
        // "MZXW6".
        std::erase(unpadded, '=');
        EXPECT_EQ(Base32::encode(bytes(c.in), false), unpadded);
        auto decoded = Base32::decode(c.padded);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(asText(*decoded), c.in);
        auto decodedUnpadded = Base32::decode(unpadded);
        ASSERT_TRUE(decodedUnpadded.has_value());
        EXPECT_EQ(asText(*decodedUnpadded), c.in);
    }
}

TEST(Base32, DecodeAcceptsLooseFormsAndRejectsInTheirOrder) {
    struct Case {
        const char* in;
        std::expected<std::string, Base32::DecodingError> out;
    };
    using E = Base32::DecodingError;
    // Case, spaces, tabs, line breaks and hyphens do not matter, but after "=" only padding and
    // blanks may follow. A character carries 5 bits: "MY" gives 10, one byte and two spare zero
    // bits, while "MZ" leaves 01 over and is refused. Lengths of 1, 3 or 6 beyond a multiple of 8
    // cannot come from whole bytes.
    const Case cases[] = {
        {"mzxw 6y-tb", "fooba"},
        {"MZXW\t6YTB\r\nOI======", "foobar"},
        {"MY", "f"},
        {"", ""},
        {"   ", ""},
        {"========", ""},
        {"MY=A", std::unexpected(E::invalidCharacter)},
        {"MY= =", "f"},
        {"MZX", std::unexpected(E::invalidLength)},
        {"M", std::unexpected(E::invalidLength)},
        {"MZXW6Y", std::unexpected(E::invalidLength)},
        {"MZ", std::unexpected(E::nonZeroTrailingBits)},
        {"MZXW0YTB", std::unexpected(E::invalidCharacter)},
        {"MZXW1YTB", std::unexpected(E::invalidCharacter)},
        {"MZXW8YTB", std::unexpected(E::invalidCharacter)},
        {"MZXW9YTB", std::unexpected(E::invalidCharacter)},
        {"MZXW\xC3\x89YTB", std::unexpected(E::invalidCharacter)},
        // The character test comes before the length test.
        {"MZX!", std::unexpected(E::invalidCharacter)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto decoded = Base32::decode(c.in);
        // A row holds either the expected text or the expected error, and this picks the matching
        // check.
        if (c.out) {
            ASSERT_TRUE(decoded.has_value()) << errorCode(decoded.error());
            EXPECT_EQ(asText(*decoded), *c.out);
        } else {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error(), c.out.error());
        }
    }
}
